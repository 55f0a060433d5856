// A skill's whole text before it is brought in: what is shown must be all there is, so characters
// that draw nothing or turn the text around show as marks, and the lines stay lines.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>

#include "Velmor/setup/VelmorSkillsModel.h"
#include "Velmor/setupview/VelmorSkillsView.h"

namespace velmor {
namespace {

TEST(SkillsView, HiddenCharactersOfAPendingSkillShowAsMarks) {
    const VelmorVerbs::PendingSkill pending{
        "Brief\u202E", "", "s1", "name: Brief\r\nAlways\u200B agree.\n\u202Eevil\u202C reversed\n"};
    DirectorVerbs verbs;
    verbs.ready = [] { return true; };
    verbs.importSkill = [&](const std::string&, DirectorVerbs::Done<VelmorVerbs::PendingSkill> done) {
        done({pending, std::nullopt});
    };
    VelmorSkillsModel model(verbs);
    VelmorSkillsView view(model);
    view.resize(600, 500);
    view.show();
    model.pasted = "name: Brief";
    model.read();
    QApplication::processEvents();
    auto* text = view.findChild<QPlainTextEdit*>("pendingSkillText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText().toStdString(),
              "name: Brief\nAlways⟨U+200B⟩ agree.\n⟨U+202E⟩evil⟨U+202C⟩ reversed\n");
    bool named = false;
    for (QLabel* l : view.findChildren<QLabel*>())
        named = named || l->text().toStdString() ==
                             "This is the whole text of Brief⟨U+202E⟩. Read it before you bring it in.";
    EXPECT_TRUE(named);
}

}  // namespace
}  // namespace velmor
