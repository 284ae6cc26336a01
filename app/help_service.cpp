#include "app/help_service.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace
{

class DesktopHelp : public IHelpService
{
public:
    // Only a file URL, never a command line: the path cannot become an argument or an option.
    bool Open(const QString& path) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

DesktopHelp g_desktopHelp;
IHelpService* g_help = &g_desktopHelp;

} // namespace

IHelpService& HelpServices::Help()
{
    return *g_help;
}

void HelpServices::Set(IHelpService* help)
{
    g_help = help ? help : &g_desktopHelp;
}

QString HelpFileOnDisk(const QString& storedPath, const QString& programDir)
{
    QString path = storedPath;
    path.replace('\\', '/');
    if (path.endsWith(QStringLiteral(".hlp"), Qt::CaseInsensitive)) {
        path.chop(4);
        path += QStringLiteral(".html");
    }
    return QDir::cleanPath(QDir(programDir).absoluteFilePath(path));
}
