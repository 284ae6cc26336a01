/*
 * Turns a fatal Qt message during start-up into a short text and an exit code; other messages pass
 * on to the handler that was installed before.
 */
#include "app/app_startup.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{

QtMessageHandler g_previous = nullptr;

void DisplayGuard(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fputs("Tessaly needs a display\n", stderr);
        std::fflush(stderr);
        // Leaves from inside the handler, since Qt aborts once it returns from a fatal message.
        _exit(kExitNoDisplay);
    }
    if (g_previous)
        g_previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

void PrepareQtEnvironment()
{
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
}

void GuardDisplayStart()
{
    g_previous = qInstallMessageHandler(DisplayGuard);
}

void EndDisplayGuard()
{
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
}
