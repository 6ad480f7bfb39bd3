#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QtTest/QtTest>

// Waiting for an event allows far more than any machine needs: a loaded
// two-core machine running the sanitizer build is many times slower than a
// developer's desktop, and a wait that is met returns at once anyway.
#define ZM_TRY_TIMEOUT 30000
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), ZM_TRY_TIMEOUT)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), ZM_TRY_TIMEOUT)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT((expr), expected, ZM_TRY_TIMEOUT)

namespace ZmTest {

// Gives this process a fresh HOME and XDG folders of its own (removed at exit)
// and switches QStandardPaths to test mode. Call before the application object.
void isolateEnvironment();

// The folder isolateEnvironment() made.
QString sandboxPath();

// Whether this process runs as the superuser, whom file permissions do not stop.
bool isSuperuser();

// Runs one test function of this test program again in a child process that
// runs as an unprivileged user. True when it ran there and passed; *output
// gets what the child printed.
bool runUnprivileged(const char *testFunction, QString *output);

} // namespace ZmTest

// For a case that file permissions decide: as the superuser, the current test
// function runs in a child process as an unprivileged user instead, and its
// verdict is this one's.
#define ZM_RUN_AS_UNPRIVILEGED_USER()                                                      \
    do {                                                                                   \
        if (ZmTest::isSuperuser()) {                                                       \
            QString zmChildOutput;                                                         \
            const bool zmChildPassed =                                                     \
                ZmTest::runUnprivileged(QTest::currentTestFunction(), &zmChildOutput);     \
            QVERIFY2(zmChildPassed, qPrintable(zmChildOutput));                            \
            return;                                                                        \
        }                                                                                  \
    } while (false)

// Like QTEST_MAIN, with the per-test environment.
#define ZM_TEST_MAIN(TestObject)                                   \
    int main(int argc, char *argv[])                               \
    {                                                              \
        ZmTest::isolateEnvironment();                              \
        QApplication app(argc, argv);                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                   \
        QTEST_DISABLE_KEYPAD_NAVIGATION                            \
        TestObject tc;                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                 \
        return QTest::qExec(&tc, argc, argv);                      \
    }

#define ZM_TEST_GUILESS_MAIN(TestObject)                           \
    int main(int argc, char *argv[])                               \
    {                                                              \
        ZmTest::isolateEnvironment();                              \
        QCoreApplication app(argc, argv);                          \
        TestObject tc;                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                 \
        return QTest::qExec(&tc, argc, argv);                      \
    }
