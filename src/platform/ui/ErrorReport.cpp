#include "platform/ui/ErrorReport.h"

#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QMessageBox>

QString fnErrorReportText(const QString &message)
{
    if (message.isEmpty() || message.endsWith(QLatin1Char('.')))
        return message;
    return message + QLatin1Char('.');
}

void prShowErrorReport(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), fnErrorReportText(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("ErrorReport"));
    prFitMessageBox(box);
    box.exec();
}

QString fnErrorText(const std::exception_ptr &error)
{
    try {
        // The pointer must not be null: rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void prRunGuarded(const std::function<void()> &body)
{
    try {
        body();
    } catch (...) {
        prShowErrorReport(fnErrorText(std::current_exception()));
    }
}
