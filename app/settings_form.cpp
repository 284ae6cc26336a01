/*
 * Turns two pairs of radio buttons into the picture, rate and codec fields of the next conversion.
 * The constructor loads three stored values, Create builds the buttons and puts the choices on
 * them, and the destructor writes the choices back. Once the buttons exist they hold the truth:
 * UpdateData(true) copies them into m_videoChoice and m_audioChoice before these are used. Both
 * choices are button indexes, 0 or 1, or -1 for none. The audio index serves both output kinds, so
 * m_wavOutput decides what it means and which stored value it goes to.
 */
#include "app/settings_form.h"

#include "app/settings_key.h"
#include "app/string_table.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>

namespace
{

constexpr int IDC_VIDEO_SMOOTH = 1011, IDC_VIDEO_NORMAL = 1012;
constexpr int IDC_AUDIO_FIRST = 1053, IDC_AUDIO_SECOND = 1054;
constexpr int IDC_VIDEO_GROUP = 1027, IDC_AUDIO_GROUP = 1028;

// The engine's audio codec codes (the audioCodec field).
constexpr uint32_t kAudioCodecAmr = 0, kAudioCodecAlaw = 1, kAudioCodecImaAdpcm = 2;

const QString kVideoQuality = QStringLiteral("VideoQuality");
const QString kAudioQualityMM = QStringLiteral("AudioQualityMM");
const QString kAudioQualityWav = QStringLiteral("AudioQualityWav");

// A stored value outside [low, high], or not a number, counts as missing: the default is
// used and written back, so the parameters always name a preset.
uint32_t LoadValue(CSettingsKey* key, const QString& name, uint32_t low, uint32_t high,
                   uint32_t byDefault)
{
    // Without a key the default is not written anywhere.
    if (!key) return byDefault;
    uint32_t v = 0;
    // A negative stored number arrives wrapped, so -1 becomes 4294967295, lies above high and
    // gives way to the default.
    if (key->QueryDword(name, &v) && v >= low && v <= high) return v;
    key->SetDword(name, byDefault);
    return byDefault;
}

} // namespace

CSettingsForm::CSettingsForm(CSettingsKey* key, QWidget* parent)
    : CScaledDialog(IDD_SETTINGS, parent), m_key(key)
{
    m_videoQuality = LoadValue(key, kVideoQuality, 0, 1, 0);
    // This value runs from 1 to 2, one more than its button index; the other two run from 0 to 1
    // and equal theirs.
    m_audioQualityMM = LoadValue(key, kAudioQualityMM, 1, 2, 1);
    m_audioQualityWav = LoadValue(key, kAudioQualityWav, 0, 1, 1);
}

// The form does not own the key, which must outlive it because this body still writes to it. The
// button groups are children of the form and are deleted only after this body, so they can still
// be read here.
CSettingsForm::~CSettingsForm()
{
    // If Create never ran, both choices are still -1: the video value is not written and the audio
    // values go back as loaded.
    if (m_videoButtons) UpdateData(true);
    if (!m_key) return;
    // Without the test, -1 would be stored as 4294967295.
    if (m_videoChoice >= 0) m_key->SetDword(kVideoQuality, uint32_t(m_videoChoice));
    if (m_audioChoice >= 0) {
        // Only the value of the current output kind takes the choice; the other kind's value is
        // written back as it was loaded.
        if (m_wavOutput) {
            m_audioQualityWav = uint32_t(m_audioChoice);
        } else {
            m_audioQualityMM = uint32_t(m_audioChoice + 1);
        }
    }
    m_key->SetDword(kAudioQualityMM, m_audioQualityMM);
    m_key->SetDword(kAudioQualityWav, m_audioQualityWav);
}

int CSettingsForm::Create(int left, int top, int right, int bottom, QWidget* parent)
{
    CreateScaled(left, top, right, bottom, IDD_SETTINGS, parent, false);
    // The casts are unchecked, so the template must hold a control of the matching class under
    // each id.
    m_videoGroup = static_cast<QGroupBox*>(GetDlgItem(IDC_VIDEO_GROUP));
    m_audioGroup = static_cast<QGroupBox*>(GetDlgItem(IDC_AUDIO_GROUP));
    m_videoRadio[0] = static_cast<QRadioButton*>(GetDlgItem(IDC_VIDEO_SMOOTH));
    m_videoRadio[1] = static_cast<QRadioButton*>(GetDlgItem(IDC_VIDEO_NORMAL));
    m_audioRadio[0] = static_cast<QRadioButton*>(GetDlgItem(IDC_AUDIO_FIRST));
    m_audioRadio[1] = static_cast<QRadioButton*>(GetDlgItem(IDC_AUDIO_SECOND));
    // From here on a non-null m_videoButtons tells the other methods that the controls exist.
    m_videoButtons = new QButtonGroup(this);
    m_audioButtons = new QButtonGroup(this);
    for (int i = 0; i < 2; ++i) {
        // The group id is the array index, so checkedId gives the choice directly, and -1 when no
        // button is checked.
        m_videoButtons->addButton(m_videoRadio[i], i);
        m_audioButtons->addButton(m_audioRadio[i], i);
    }
    // Needs the groups filled above. It also sets the audio radio texts through SetOutputKind, so
    // only the remaining texts follow.
    OnInitDialog();

    m_videoGroup->setTitle(LoadString(ids::IDS_VIDEO_QUALITY));
    m_audioGroup->setTitle(LoadString(ids::IDS_AUDIO_FORMAT));
    m_videoRadio[0]->setText(LoadString(ids::IDS_SMOOTH_MOTION));
    m_videoRadio[1]->setText(LoadString(ids::IDS_NORMAL_MOTION));
    for (int id : {IDC_VIDEO_GROUP, IDC_AUDIO_GROUP, IDC_AUDIO_FIRST, IDC_AUDIO_SECOND,
                   IDC_VIDEO_SMOOTH, IDC_VIDEO_NORMAL})
        ScaleControl(GetDlgItem(id));
    show();
    return 1;
}

void CSettingsForm::OnInitDialog()
{
    // The kind is QVM here, always: AudioQualityWav reaches the buttons only through a choice
    // the user makes while a WAV output is shown.
    m_videoChoice = int(m_videoQuality);
    // A stored AudioQualityMM of 2 gives index 1, the second button.
    m_audioChoice = m_wavOutput ? int(m_audioQualityWav) : int(m_audioQualityMM) - 1;
    // Must come before SetOutputKind, which starts by reading the buttons: with none checked yet
    // it would replace both loaded choices with -1.
    UpdateData(false);
    SetOutputKind(m_wavOutput, 1);
}

void CSettingsForm::UpdateData(bool save)
{
    if (save) {
        m_audioChoice = m_audioButtons->checkedId();
        m_videoChoice = m_videoButtons->checkedId();
        return;
    }
    auto put = [](QButtonGroup* group, int choice) {
        QAbstractButton* b = group->button(choice);
        if (b) {
            b->setChecked(true);
        } else if (group->checkedButton()) {
            // No choice checks no button.
            group->setExclusive(false);
            // An exclusive group does not let its checked button be unchecked, hence the switch
            // around this call.
            group->checkedButton()->setChecked(false);
            group->setExclusive(true);
        }
    };
    put(m_audioButtons, m_audioChoice);
    put(m_videoButtons, m_videoChoice);
}

void CSettingsForm::SetOutputKind(bool wavOutput, int audioPresent)
{
    // Before Create the call has no effect, and the kind is not remembered either.
    if (!m_videoButtons) return;
    // What the buttons show is the user's current choice: take it before putting it back, so
    // that neither a new clip nor the exit loses it.
    UpdateData(true);
    // The index survives a change of kind: with the second button checked, voice for QVM becomes
    // normal compression for WAV.
    m_wavOutput = wavOutput;
    UpdateData(false);
    if (!wavOutput) {
        // audioPresent counts only for QVM output; for WAV the audio group is always enabled.
        m_audioEnabled = audioPresent != 0;
        m_videoEnabled = true;
        m_audioRadio[0]->setText(LoadString(ids::IDS_MUSIC_NORMAL));
        m_audioRadio[1]->setText(LoadString(ids::IDS_VOICE_HIGH));
    } else {
        m_audioEnabled = true;
        m_videoEnabled = false;
        m_audioRadio[0]->setText(LoadString(ids::IDS_LOW_COMPRESSION));
        m_audioRadio[1]->setText(LoadString(ids::IDS_NORMAL_COMPRESSION));
    }
    // Disabling leaves the check marks alone, so a greyed group still supplies its choice to
    // GetParameters and the destructor.
    m_videoRadio[0]->setEnabled(m_videoEnabled);
    m_videoRadio[1]->setEnabled(m_videoEnabled);
    m_videoGroup->setEnabled(m_videoEnabled);
    m_audioGroup->setEnabled(m_audioEnabled);
    m_audioRadio[0]->setEnabled(m_audioEnabled);
    m_audioRadio[1]->setEnabled(m_audioEnabled);
}

// Fills only the fields that the choices decide and leaves the others as the caller set them. ok
// becomes 1 even when p is null or nothing is chosen.
void CSettingsForm::GetParameters(int* ok, _ConvertParametersStruct* p)
{
    if (m_videoButtons) UpdateData(true);
    if (ok) *ok = 1;
    if (!p) return;
    switch (m_videoChoice) {
    case 0:
        p->maxWidth = 112;
        p->maxHeight = 80;
        p->frameRate = 10.0;
        break;
    case 1:
        p->maxWidth = 128;
        p->maxHeight = 96;
        p->frameRate = 7.5;
        break;
    default:
        break;
    }
    if (m_videoChoice == 0 || m_videoChoice == 1) {
        p->quantizer = 7;
        p->intraPeriod = 2;
        p->videoPasses = 0;
    }
    // WAV: 0 low, 1 normal compression; QVM: 1 music, 2 voice.
    const int combined = m_audioChoice < 0 ? -1 : m_audioChoice + (m_wavOutput ? 0 : 1);
    // The first button gives 0 for WAV and so A-law, but 0 + 1 = 1 for QVM and so IMA ADPCM, the
    // same codec as the second WAV button.
    switch (combined) {
    case 0:
        p->audioCodec = kAudioCodecAlaw;
        break;
    case 1:
        p->audioCodec = kAudioCodecImaAdpcm;
        break;
    case 2:
        p->audioCodec = kAudioCodecAmr;
        p->amrMode = 6;
        break;
    default:
        // Without an audio choice audioLevel stays untouched too.
        return;
    }
    p->audioLevel = 90;
}
