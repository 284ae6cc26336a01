// Tessaly's start. The main window comes with the document and the panes; until then the
// program starts Qt as the program needs it and ends.
#include "app/app_startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    PrepareQtEnvironment();
    QApplication app(argc, argv);
    return 0;
}
