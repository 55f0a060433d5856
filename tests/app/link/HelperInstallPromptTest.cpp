/*
 * Checks what the install card says and does when the helper is absent, out of date, or when the
 * package itself is gone. HelperInstallPrompt reaches the system through HelperInstallSeam; the
 * fake here is scripted by its flags and counts the calls. install() asks, copies, then reports
 * whether a helper is present and has its version checked, and a refusal or failure is kept in
 * problem().
 */
#include <gtest/gtest.h>

#include "Velmor/link/HelperInstallPrompt.h"

namespace velmor {
namespace {

class FakeInstallSeam final : public HelperInstallSeam {
public:
    // What the disk would answer. modelInstalled below is what the prompt last reported through
    // setInstalled, and the two can differ until it does.
    bool installed = false;
    bool installMakesInstalled = true;
    std::optional<std::string> installProblem;
    bool checkedVersion = false;
    bool modelInstalled = false;
    int versionRuns = 0;
    bool agrees = true;
    int asked = 0;
    int copies = 0;
    bool removed = false;
    int quits = 0;

    bool runnerInstalled() override { return installed; }
    bool confirmCopy(const std::string&) override {
        ++asked;
        return agrees;
    }
    std::optional<std::string> installHelper() override {
        ++copies;
        if (installMakesInstalled) installed = true;
        return installProblem;
    }
    void setInstalled(bool value) override { modelInstalled = value; }
    void clearCheckedVersion() override { checkedVersion = false; }
    void checkVersion() override {
        // Runs once until its flag is cleared: versionRuns rises when setInstalled(true) came
        // first and the flag is down. A prompt that skipped either step would leave the count
        // short.
        if (!modelInstalled || checkedVersion) return;
        checkedVersion = true;
        ++versionRuns;
    }
    bool velmorRemoved() override { return removed; }
    void quit() override { ++quits; }
};

TEST(HelperInstallPrompt, WordsForBothStates) {
    auto seam = std::make_shared<FakeInstallSeam>();
    HelperInstallPrompt fresh(false, seam);
    EXPECT_EQ(fresh.title(), "One step first: install the helper");
    EXPECT_EQ(fresh.installButton(), "Install the Helper\u2026");
    HelperInstallPrompt old(true, seam);
    EXPECT_EQ(old.title(), "The helper is out of date");
    EXPECT_EQ(old.installButton(), "Update the Helper\u2026");
    // Nothing here speaks of a window, a drag or a helper Velmor cannot change.
    const std::string explanation = HelperInstallPrompt::kExplanation;
    for (const char* untrue : {"window that opens", "never change", "drag", "internet access"})
        EXPECT_EQ(explanation.find(untrue), std::string::npos) << untrue;
}

TEST(HelperInstallPrompt, AsksOnceBeforeCopying) {
    auto seam = std::make_shared<FakeInstallSeam>();
    HelperInstallPrompt prompt(false, seam);
    seam->agrees = false;
    prompt.install();
    EXPECT_EQ(seam->asked, 1);
    EXPECT_EQ(seam->copies, 0);
    EXPECT_EQ(prompt.problem(), "Nothing was copied.");
    EXPECT_FALSE(seam->modelInstalled);

    seam->agrees = true;
    // A second press has to ask again, hence two asks for one copy. The success also clears the
    // earlier "Nothing was copied."
    prompt.install();
    EXPECT_EQ(seam->asked, 2);
    EXPECT_EQ(seam->copies, 1);
    EXPECT_FALSE(prompt.problem());
    EXPECT_EQ(seam->versionRuns, 1);
}

TEST(HelperInstallPrompt, InstallThenCheckTheVersion) {
    auto seam = std::make_shared<FakeInstallSeam>();
    HelperInstallPrompt prompt(false, seam);
    seam->installProblem = "The copy failed.";
    // With the copy failed and no helper present there is nothing whose version could be read, so
    // the count stays 0.
    seam->installMakesInstalled = false;
    prompt.install();
    EXPECT_EQ(prompt.problem(), "The copy failed.");
    EXPECT_EQ(seam->versionRuns, 0);

    seam->installProblem.reset();
    seam->installMakesInstalled = true;
    prompt.install();
    EXPECT_FALSE(prompt.problem());
    EXPECT_TRUE(seam->modelInstalled);
    EXPECT_EQ(seam->versionRuns, 1);
}

TEST(HelperInstallPrompt, FailedUpdateOverAnOlderCopyStillChecks) {
    auto seam = std::make_shared<FakeInstallSeam>();
    // An older helper is already there, so a failed copy still leaves one to check: the failure
    // text is kept and the version check runs as well.
    seam->installed = true;
    seam->installMakesInstalled = false;
    seam->installProblem = "The system refused the write.";
    HelperInstallPrompt prompt(true, seam);
    prompt.install();
    EXPECT_EQ(prompt.problem(), "The system refused the write.");
    EXPECT_EQ(seam->versionRuns, 1);
}

// Once the package is gone there is nothing to update from: the card says so and its button quits.
TEST(HelperInstallPrompt, AfterVelmorWasRemovedItOffersToQuitAndCopiesNothing) {
    auto seam = std::make_shared<FakeInstallSeam>();
    seam->installed = true;
    seam->removed = true;
    // Removal outranks the outdated flag, so both values give the same words. One seam serves both
    // passes, which is why two quits are expected.
    for (bool outdated : {true, false}) {
        HelperInstallPrompt prompt(outdated, seam);
        EXPECT_EQ(prompt.title(), "Velmor was uninstalled");
        EXPECT_EQ(prompt.installButton(), "Quit Velmor");
        EXPECT_EQ(prompt.explanation(), HelperInstallPrompt::kRemovedExplanation);
        prompt.install();
    }
    EXPECT_EQ(seam->quits, 2);
    EXPECT_EQ(seam->asked, 0);
    EXPECT_EQ(seam->copies, 0);
    seam->removed = false;
    EXPECT_EQ(HelperInstallPrompt(true, seam).explanation(), HelperInstallPrompt::kExplanation);
}

TEST(HelperInstallPrompt, CheckAgain) {
    auto seam = std::make_shared<FakeInstallSeam>();
    HelperInstallPrompt prompt(false, seam);
    prompt.checkAgain();
    // With no helper present the check returns before it sets its flag, so a later press is not
    // blocked.
    EXPECT_EQ(seam->versionRuns, 0);
    EXPECT_FALSE(seam->checkedVersion);
    seam->installed = true;
    prompt.checkAgain();
    prompt.checkAgain();
    EXPECT_EQ(seam->versionRuns, 2);  // the flag is cleared before each check
    EXPECT_EQ(seam->asked, 0);
    EXPECT_FALSE(prompt.problem());
}

}  // namespace
}  // namespace velmor
