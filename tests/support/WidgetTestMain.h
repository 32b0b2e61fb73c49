#pragma once
#include "platform/ui/EngineFlags.h"

#include <QApplication>
#include <QTest>

// Like QTEST_MAIN, for tests of the platform's widgets and browser without the program's
// windows: the browser shares OpenGL contexts with the widgets and its engine takes the
// program's switches, as in the program.
#define LUMORA_WIDGET_TEST_MAIN(TestClass)                                                                             \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        prPrepareEngineFlags();                                                                                        \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                                    \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
