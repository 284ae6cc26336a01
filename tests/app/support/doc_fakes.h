// Fakes of what the document asks of the program around it: the file dialogs (answers given in
// turn, each request kept) and the main window (title and status texts kept).
#pragma once

#include "app/file_dialog.h"
#include "app/tessaly_doc.h"

#include <deque>
#include <optional>
#include <vector>

namespace apptest
{

class FakeDialogs : public IFileDialogService
{
public:
    bool Run(const FileDialogRequest& request, FileDialogAnswer* answer) override
    {
        requests.push_back(request);
        if (answers.empty()) return false;
        const std::optional<FileDialogAnswer> a = answers.front();
        answers.pop_front();
        if (!a) return false;
        *answer = *a;
        return true;
    }
    std::vector<FileDialogRequest> requests;
    std::deque<std::optional<FileDialogAnswer>> answers; // nullopt: the user cancels
};

class FakeFrame : public IDocFrame
{
public:
    void SetTitle(const QString& t) override { title = t; }
    void SetStatusText(const QString& t) override { status.push_back(t); }
    void UpdateAllViews() override {}
    QString title = "Quorvel Tessaly";
    std::vector<QString> status;
};

} // namespace apptest
