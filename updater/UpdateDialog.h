// The progress dialog "升级检查": status text, progress bar and percentage. Its window's
// messages go to the UpdateController, which decides what the dialog shows.
#pragma once

#include <QDialog>

#include "updater/core/UpdateController.h"

class QLabel;
class QProgressBar;

class UpdateDialog : public QDialog, public updater::UpdateView {
public:
    UpdateDialog();

    void SetProgress(int percent) override;
    void HidePercent() override;
    void HideProgressBar() override;
    void SetStatus(const std::string& text) override;
    void EndDialog(int result) override;

private:
    QLabel* m_Status = nullptr;
    QProgressBar* m_Bar = nullptr;
    QLabel* m_Percent = nullptr;
};
