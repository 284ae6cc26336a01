// Message boxes: the text, caption, buttons and icon of each call, the sound before the box, and
// one real QMessageBox that shows a file name as it is spelt.
#include "app/msg_box.h"
#include "tests/app/support/app_test.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace
{

using apptest::AppTest;

// Runs CMsgBox against recording services, so each call leaves a sound entry and a box entry whose
// text, caption, style bits and icon number can be compared. Replies are scripted in
// services.answers before the calls that use them. The last test puts the real box back but keeps
// the recorded sound, and reads the widget from a callback while ShowError is still waiting for
// it.
class MsgBox : public AppTest
{
};

TEST_F(MsgBox, EachCallShowsItsTextCaptionButtonsAndIcon)
{
    const CMsgBox box;
    struct Case {
        std::function<void()> call;
        const char* text;
        const char* caption;
        uint32_t buttons;
        unsigned icon;
    };
    // A file name goes in front of the message as "name:" and a line break; without one the
    // message stands alone. The flag of ShowError picks the icon, 148 for false and 146 for true.
    // Code 11 has no text, yet its box still appears.
    const Case cases[] = {
        {[&] { box.ShowError(1, false, "a.avi"); }, "a.avi:\nUnsupported or corrupted file.",
         "Quorvel Tessaly", MB_OK, 148},
        {[&] { box.ShowError(7, false); }, "Internal error", "Quorvel Tessaly", MB_OK, 148},
        {[&] { box.ShowError(11, false); }, "", "Quorvel Tessaly", MB_OK, 148},
        {[&] { box.ShowError(8, true, "two.avi"); },
         "two.avi:\nThere are multiple audio tracks in the file. The first audio track will be "
         "converted.",
         "Quorvel Tessaly", MB_OK, 146},
        {[&] { box.AskYesNo(3, "b.avi"); },
         "b.avi:\nAudio format is not supported. Only video can be converted. Do you want to "
         "continue?",
         "Quorvel Tessaly", MB_YESNO, 146},
        {[&] { box.AskSaveChanges("clip.avi"); },
         "Save the converted version of original file clip.avi?", "Modified", MB_YESNOCANCEL, 146},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that index 0 is this call's sound and index 1 its box.
        services.calls.clear();
        c.call();
        ASSERT_EQ(services.calls.size(), 2u) << c.text;
        EXPECT_TRUE(services.calls[0].sound) << "the sound starts before the box: " << c.text;
        const apptest::ServiceCall& b = services.calls[1];
        EXPECT_FALSE(b.sound);
        EXPECT_EQ(b.text, QString::fromUtf8(c.text));
        EXPECT_EQ(b.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(b.style & MB_TYPEMASK, c.buttons) << c.text;
        EXPECT_EQ(b.style & (MB_SYSTEMMODAL | MB_USERICON), MB_SYSTEMMODAL | MB_USERICON);
        EXPECT_EQ(b.iconId, c.icon) << c.text;
    }
}

TEST_F(MsgBox, AnswersComeBack)
{
    const CMsgBox box;
    // Used up in order, one per box: IDNO goes to AskYesNo, the other two to the AskSaveChanges
    // calls.
    services.answers = {IDNO, IDCANCEL, IDYES};
    EXPECT_EQ(box.AskYesNo(4, "x.wav"), IDNO);
    EXPECT_EQ(box.AskSaveChanges("x.wav"), IDCANCEL);
    EXPECT_EQ(box.AskSaveChanges("x.wav"), IDYES);
}

TEST(MsgBoxParams, RecordIsFilledAsTheSystemWantsIt)
{
    CMsgBoxParams p(0, "t", "c", MB_YESNO, nullptr);
    EXPECT_EQ(p.size, 40u);
    EXPECT_EQ(p.style, MB_YESNO | MB_SYSTEMMODAL);
    EXPECT_EQ(p.helpContextId, 0u);
    EXPECT_EQ(p.callback, nullptr);
    EXPECT_EQ(p.languageId, 0u);
    // Setting the icon adds MB_USERICON and must keep the button and modality bits already there.
    p.SetUserIcon(146, nullptr);
    EXPECT_EQ(p.style, MB_YESNO | MB_SYSTEMMODAL | MB_USERICON);
    EXPECT_EQ(p.iconId, 146u);
}

// The product's box: a real QMessageBox, closed by a timer once it is up.
TEST_F(MsgBox, RealBoxShowsMarkupLiterally)
{
    MsgBoxServices::Set(nullptr, &services); // the real box, the recorded sound
    QString shownText;
    bool plain = false, iconSet = false;
    // Must be set up before ShowError, which returns only after the click on Ok.
    apptest::WhenBoxIsUp([&](QMessageBox* box) {
        shownText = box->text();
        plain = box->textFormat() == Qt::PlainText;
        iconSet = !box->iconPixmap().isNull() && box->iconPixmap().width() == 32;
        box->button(QMessageBox::Ok)->click();
    });
    CMsgBox().ShowError(2, false, "<b>x</b>.avi");
    EXPECT_EQ(shownText, "<b>x</b>.avi:\nUnsupported file format.");
    EXPECT_TRUE(plain);
    EXPECT_TRUE(iconSet);
    ASSERT_EQ(services.calls.size(), 1u);
    EXPECT_TRUE(services.calls[0].sound);
}

} // namespace
