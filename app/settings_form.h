// The settings pane: the video preset and the audio preset of the next conversion, as two radio
// groups. The audio choices are labelled for the output kind (a QVM file when the clip has
// video, a WAV file when it has none); the choices are remembered in the registry key and fill
// the conversion parameters.
#pragma once

#include "app/scaled_dialog.h"
#include "engine/api/cnv_api.h"

#include <cstdint>

class CSettingsKey;
class QButtonGroup;
class QGroupBox;
class QRadioButton;

class CSettingsForm : public CScaledDialog
{
public:
    // key: the document's registry key, or null when it has none (defaults, nothing written).
    CSettingsForm(CSettingsKey* key, QWidget* parent = nullptr);
    // Writes the choices, as the buttons show them, back to the key.
    ~CSettingsForm() override;

    int Create(int left, int top, int right, int bottom, QWidget* parent);
    void SetOutputKind(bool wavOutput, int audioPresent);
    void GetParameters(int* ok, _ConvertParametersStruct* parameters);

    // Registry values as loaded (and defaulted).
    uint32_t VideoQuality() const { return m_videoQuality; }
    uint32_t AudioQualityMM() const { return m_audioQualityMM; }
    uint32_t AudioQualityWav() const { return m_audioQualityWav; }

private:
    void OnInitDialog();
    // The choices from the buttons (save) or onto them.
    void UpdateData(bool save);

    QRadioButton* m_videoRadio[2] = {};
    QRadioButton* m_audioRadio[2] = {};
    QGroupBox* m_videoGroup = nullptr;
    QGroupBox* m_audioGroup = nullptr;
    QButtonGroup* m_videoButtons = nullptr;
    QButtonGroup* m_audioButtons = nullptr;
    int m_audioChoice = -1;
    int m_videoChoice = -1;
    uint32_t m_videoQuality = 0;
    uint32_t m_audioQualityMM = 1;
    uint32_t m_audioQualityWav = 1;
    CSettingsKey* m_key;
    bool m_wavOutput = false;
    bool m_audioEnabled = true;
    bool m_videoEnabled = true;
};
