/*
 * Builds the fixed-size Qt progress dialog and implements UpdateView by forwarding each call to
 * one of its three widgets. UpdateController makes every decision about what is shown and when the
 * dialog ends.
 */
#include "UpdateDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace updater;

UpdateDialog::UpdateDialog() {
    // Object names are the decimal control ids, such as "112" for the dialog and "1081" for the
    // bar.
    setObjectName(QString::number(IDD_UPDATE));
    setWindowTitle(QString::fromUtf8(kDialogTitle));
    setModal(true);

    m_Status = new QLabel(QString::fromUtf8(kTextDownloading), this);
    m_Status->setObjectName(QString::number(IDC_STATUS));

    m_Bar = new QProgressBar(this);
    m_Bar->setObjectName(QString::number(IDC_PROGRESS));
    // The range matches ProgressPercent, which only yields 0 to 100.
    m_Bar->setRange(0, 100);
    m_Bar->setValue(0);
    m_Bar->setTextVisible(false);

    m_Percent = new QLabel(QString::fromUtf8(kTextInitialPercent), this);
    m_Percent->setObjectName(QString::number(IDC_PERCENT));
    m_Percent->setMinimumWidth(40);
    m_Percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* row = new QHBoxLayout;
    row->addWidget(m_Bar, 1);
    row->addWidget(m_Percent);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(m_Status);
    layout->addLayout(row);

    setFixedSize(380, 96);
}

void UpdateDialog::SetProgress(int percent) {
    m_Bar->setValue(percent);
    // "%%" is a literal percent sign, so 42 shows as "42%".
    m_Percent->setText(QString::asprintf("%d%%", percent));
}

void UpdateDialog::HidePercent() {
    m_Percent->hide();
}

void UpdateDialog::HideProgressBar() {
    m_Bar->hide();
}

void UpdateDialog::SetStatus(const std::string& text) {
    m_Status->setText(QString::fromStdString(text));
}

void UpdateDialog::EndDialog(int result) {
    // Ends exec() in main with this value; main treats 1 as "installer running".
    done(result);
}
