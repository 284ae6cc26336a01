/*
 * Turns a request into a Qt file dialog, runs it and reports the path and filter chosen. Callers
 * go through Dialogs(), which gives the service put in by Set or else the built-in one. The
 * helpers below translate between the program's filter strings and 1-based indexes and Qt's lists
 * and 0-based positions, and take paths apart at '/'.
 */
#include "app/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace
{

class CQtFileDialogs : public IFileDialogService
{
public:
    bool Run(const FileDialogRequest& request, FileDialogAnswer* answer) override
    {
        QFileDialog dialog;
        // Hiding the filter details is what can strip the patterns from the selected filter, which
        // the search after the dialog allows for.
        dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
        dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setDirectory(StartFolder(request.folder));
        const QStringList filters = ToNameFilters(request.filter);
        dialog.setNameFilters(filters);
        // FilterPosition gives 0 even for an empty list, so the list is checked before it is
        // indexed.
        if (!filters.isEmpty())
            dialog.selectNameFilter(filters[FilterPosition(request.filterIndex, filters.size())]);
        if (!request.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(request.defaultSuffix);
        if (!request.defaultName.isEmpty()) dialog.selectFile(request.defaultName);
        // On cancel the answer is left untouched.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        answer->path = dialog.selectedFiles().first();
        // The selected filter may come back without its patterns: match it by position.
        const QString chosen = dialog.selectedNameFilter();
        answer->filterIndex = 1;
        for (int i = 0; i < filters.size(); ++i) {
            // The " (" keeps a description from matching a longer one: "All" fits "All (*)" but
            // not "All files (*)".
            if (filters[i] == chosen || filters[i].startsWith(chosen + QLatin1String(" ("))) {
                answer->filterIndex = i + 1;
                break;
            }
        }
        return true;
    }
};

IFileDialogService* g_dialogs = nullptr;

} // namespace

namespace FileDialogServices
{

IFileDialogService& Dialogs()
{
    static CQtFileDialogs product;
    return g_dialogs ? *g_dialogs : product;
}

void Set(IFileDialogService* dialogs)
{
    g_dialogs = dialogs;
}

} // namespace FileDialogServices

// Parts are read in pairs up to the first empty description, which the closing "||" produces. A
// description without a pattern part after it is dropped. "*.*" becomes "*" because Qt would want
// a dot in the name.
QStringList ToNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        // Qt shows descriptions with their blanks simplified: so do the filters it hands back.
        filters << parts[i].simplified() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

int FilterPosition(int filterIndex, int count)
{
    if (filterIndex < 1 || filterIndex > count) return 0;
    return filterIndex - 1;
}

QString StartFolder(const QString& stored)
{
    const QFileInfo info(stored);
    return !stored.isEmpty() && info.isDir() ? stored : QDir::homePath();
}

QString FolderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString NameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The folder is cut off first, so a dot in a folder name does not count: "/a.b/c" gives "c",
// "x.tar.gz" gives "x.tar".
QString BaseNameOf(const QString& path)
{
    const QString name = NameOf(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}
