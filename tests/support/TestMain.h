#pragma once
#include "app/Application.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

// Like QTEST_MAIN, with the program's own start-up steps around the application object.
#define LUMORA_TEST_MAIN(TestClass)                                                                                    \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        /* What the program keeps between starts (the download archive, the browser's store) */                        \
        /* goes to a folder of the test's own; a test may point it elsewhere. */                                       \
        QTemporaryDir dataHome;                                                                                        \
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());                                                       \
        prPrepareApplication();                                                                                        \
        QApplication app(argc, argv);                                                                                  \
        prSetApplicationTitle();                                                                                       \
        prInstallQtTranslations();                                                                                     \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
