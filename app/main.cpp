// Tessaly's start: Qt as the program needs it, then the program's own start-up.
#include "app/app_startup.h"
#include "app/engine.h"
#include "app/tessaly_app.h"

#include <QApplication>

int main(int argc, char** argv)
{
    PrepareQtEnvironment();
    GuardDisplayStart();
    QApplication qt(argc, argv);
    EndDisplayGuard();

    CTessalyApp app(MwkEngine());
    if (!app.InitInstance(QApplication::arguments())) return 1;
    return QApplication::exec();
}
