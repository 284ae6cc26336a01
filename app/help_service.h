// Help: the program opens its help file in the desktop's viewer (xdg-open through
// QDesktopServices in the product, a recording fake in tests). The stored help path keeps its
// Windows form (".\quorveltessaly.hlp"): it names a file beside the program, and the installed
// help of that name is HTML, which any browser shows.
#pragma once

#include <QString>

class IHelpService
{
public:
    virtual ~IHelpService() = default;
    // Opens the file; false when no viewer took it.
    virtual bool Open(const QString& path) = 0;
};

namespace HelpServices
{
IHelpService& Help();
// Null puts back the product's service. The caller keeps ownership.
void Set(IHelpService* help);
} // namespace HelpServices

// The file a stored help path names: '\' read as '/', a relative path taken from programDir,
// a ".hlp" file read as the ".html" file of the same name.
QString HelpFileOnDisk(const QString& storedPath, const QString& programDir);
