#include "Velmor/linkview/VelmorChatInstall.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {

namespace {

QLabel* label(const std::string& text, double pointSize, const char* colour,
              QFont::Weight weight = QFont::Normal) {
    auto* l = new QLabel(QString::fromStdString(text));
    QFont f = l->font();
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

}  // namespace

VelmorChatInstall::VelmorChatInstall(bool outdated, std::shared_ptr<HelperInstallSeam> seam, QWidget* parent)
    : QWidget(parent), m_prompt(new HelperInstallPrompt(outdated, std::move(seam), this)) {
    setMaximumWidth(640);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(22, 8, 22, 0);

    auto* title = label(m_prompt->title(), 15, "#F4EFE6", QFont::DemiBold);
    title->setObjectName("title");
    column->addWidget(title);
    column->addWidget(label(HelperInstallPrompt::kExplanation, 12.5, "#B8B2A7"));

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // The house's primary button, as every other first step of setup draws it.
    auto* install = new VelmorSetupButton(QString::fromStdString(m_prompt->installButton()), {}, true, true,
                                          [prompt = m_prompt] { prompt->install(); });
    install->setObjectName("install");
    row->addWidget(install);
    row->addStretch(1);
    column->addLayout(row);

    m_problem = label({}, 12, "#F5A524");
    m_problem->setObjectName("problem");
    m_problem->hide();
    column->addWidget(m_problem);

    auto* check = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload),
                                  QString::fromUtf8(HelperInstallPrompt::kCheckAgain));
    check->setObjectName("checkAgain");
    check->setStyleSheet(
        QStringLiteral("QPushButton { color: #D6D0C5; font-size: 11.5pt; font-weight: 500; "
                       "padding: 5px 9px; border: none; border-radius: 0px; "
                       "background: rgba(255, 255, 255, 18); }"));
    connect(check, &QPushButton::clicked, m_prompt, &HelperInstallPrompt::checkAgain);
    column->addWidget(check, 0, Qt::AlignLeft);
    column->addStretch(1);

    connect(m_prompt, &HelperInstallPrompt::problemChanged, this, &VelmorChatInstall::showProblem);
}

void VelmorChatInstall::showProblem() {
    const auto& problem = m_prompt->problem();
    m_problem->setText(QString::fromStdString(problem.value_or(std::string())));
    m_problem->setVisible(problem.has_value());
}

}  // namespace velmor
