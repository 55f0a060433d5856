/*
 * Lays out the install prompt as one column and leaves the decisions to a HelperInstallPrompt that
 * the widget owns. The constructor reads the prompt's texts once, so they stay as they were when
 * the widget was built. Clicks go to the prompt, and its problemChanged signal comes back to
 * showProblem, which refreshes the amber line.
 */
#include "Velmor/linkview/VelmorChatInstall.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {

// The prompt is created in the initialiser list because the body already reads its texts. It is a
// child of this widget, as the buttons are, so the plain pointer captured by the install button
// needs no owner of its own.
VelmorChatInstall::VelmorChatInstall(bool outdated, std::shared_ptr<HelperInstallSeam> seam, QWidget* parent)
    : QWidget(parent), m_prompt(new HelperInstallPrompt(outdated, std::move(seam), this)) {
    setMaximumWidth(640);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(22, 8, 22, 0);

    auto* title = inkLabel(QString::fromStdString(m_prompt->title()), pointFont(15, QFont::DemiBold),
                           QColor("#F4EFE6"), InkLabel{.wrap = true, .yields = true});
    title->setObjectName("title");
    column->addWidget(title);
    column->addWidget(inkLabel(QString::fromStdString(m_prompt->explanation()), pointFont(12.5),
                               QColor("#B8B2A7"), InkLabel{.wrap = true, .yields = true}));

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // The house's primary button, as every other first step of setup draws it.
    auto* install = new VelmorSetupButton(QString::fromStdString(m_prompt->installButton()), {}, true, true,
                                          [prompt = m_prompt] { prompt->install(); });
    install->setObjectName("install");
    row->addWidget(install);
    row->addStretch(1);
    column->addLayout(row);

    // Kept as a member for showProblem. It starts hidden, and a hidden widget takes no room in the
    // column.
    m_problem = inkLabel(QString(), pointFont(12), QColor("#F5A524"), InkLabel{.wrap = true, .yields = true});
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
    // Must come after addWidget, which gives the button its parent: setVisible(true) on a
    // parentless widget would open it as a separate window.
    check->setVisible(!m_prompt->velmorRemoved());  // nothing to check once Velmor is gone
    column->addStretch(1);

    connect(m_prompt, &HelperInstallPrompt::problemChanged, this, &VelmorChatInstall::showProblem);
}

// Reads the prompt's current problem instead of taking it from the signal. Visibility follows
// whether a problem is present, not its text, so a cleared problem both empties the label and
// hides it.
void VelmorChatInstall::showProblem() {
    const auto& problem = m_prompt->problem();
    m_problem->setText(QString::fromStdString(problem.value_or(std::string())));
    m_problem->setVisible(problem.has_value());
}

}  // namespace velmor
