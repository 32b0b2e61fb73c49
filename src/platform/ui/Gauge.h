#pragma once
#include <QWidget>

// A horizontal progress bar showing its position as a whole percentage of its maximum.
class TGauge : public QWidget
{
    Q_OBJECT
public:
    explicit TGauge(QWidget *parent = nullptr);

    qint64 progress() const { return m_progress; }
    qint64 maxValue() const { return m_max; }
    void setProgress(qint64 value);
    void setMaxValue(qint64 value);
    int percent() const;
    QString percentText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_progress = 0;
    qint64 m_max = 100;
};
