#pragma once
#include <QString>
#include <exception>
#include <functional>

class QWidget;

// The application's default error report: a message box titled with the application
// title, an error icon, and the error's text with a full stop appended when it has none.
QString fnErrorReportText(const QString &message);
void prShowErrorReport(const QString &message);
// The text the report gives for an error, before its full stop.
QString fnErrorText(const std::exception_ptr &error);

// Runs a handler body; an error it does not catch ends up in the default error report
// and the program goes on.
void prRunGuarded(const std::function<void()> &body);
