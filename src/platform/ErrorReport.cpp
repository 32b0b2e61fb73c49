/*
 * Runs a piece of work and turns an exception leaving it into a modal error box, so that it
 * doesn't reach the caller.
 */
#include "platform/ErrorReport.h"

#include "platform/Dialogs.h"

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
    // Plain text keeps Qt from reading markup in an error message as formatting.
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("ErrorReport"));
    box.exec();
}

void prRunGuarded(const std::function<void()> &body)
{
    try {
        body();
    } catch (const std::exception &e) {
        // The text is read as UTF-8, whatever the locale.
        prShowErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        prShowErrorReport(QStringLiteral("Unknown error"));
    }
}
