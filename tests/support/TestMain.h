#pragma once
#include "app/Application.h"

#include <QApplication>
#include <QTest>

// Like QTEST_MAIN, with the program's own start-up steps around the application object.
#define LUMORA_TEST_MAIN(TestClass)                                                                                    \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        prPrepareApplication();                                                                                        \
        QApplication app(argc, argv);                                                                                  \
        prSetApplicationTitle();                                                                                       \
        prInstallQtTranslations();                                                                                     \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
