// The program's file dialogs as a service: Qt's own (non-native) dialog in the product, a fake
// in tests. Filters come in the program's "description|patterns|...||" form and are shown as
// "description (patterns)"; filter indexes are 1-based, 0 meaning the first.
#pragma once

#include <QString>
#include <QStringList>

struct FileDialogRequest {
    bool save = false;
    QString folder; // a folder that does not exist opens the home folder
    QString filter; // "description|patterns|...||"
    int filterIndex = 0;
    QString defaultSuffix; // save: added to a name without one
    QString defaultName;
};

struct FileDialogAnswer {
    QString path;
    int filterIndex = 1; // the filter chosen, 1-based
};

class IFileDialogService
{
public:
    virtual ~IFileDialogService() = default;
    // False when the user cancels.
    virtual bool Run(const FileDialogRequest& request, FileDialogAnswer* answer) = 0;
};

namespace FileDialogServices
{
IFileDialogService& Dialogs();
// Null puts back the product's dialog. The caller keeps ownership.
void Set(IFileDialogService* dialogs);
} // namespace FileDialogServices

// "desc|a;b|All|*.*||" -> {"desc (a b)", "All (*)"}.
QStringList ToNameFilters(const QString& filter);
// The 0-based position of a 1-based filter index (0 the first); an index out of range gives 0.
int FilterPosition(int filterIndex, int count);
// The folder a dialog starts in: the stored one, or the home folder when that does not exist.
QString StartFolder(const QString& stored);
// The folder part of a path, up to and including its last '/'.
QString FolderOf(const QString& path);
// The name after the last '/'.
QString NameOf(const QString& path);
// The name without its last extension; the whole name when it has none.
QString BaseNameOf(const QString& path);
