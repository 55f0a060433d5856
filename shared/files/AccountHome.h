#pragma once
// The account's own home folder: the password database's entry for the real user id, else $HOME.
// It is not simply $HOME so that a changed HOME cannot move the places Velmor guards and keeps.
//
// An end-to-end test runs the real programs side by side, each in a home of its own, so it may
// move the account's home with VELMOR_TEST_ACCOUNT_HOME. The value is honoured only when it names
// the folder $HOME names too, that folder is a real folder (not a link) of this user with mode
// 0700, and it holds the plain file ".velmor-test-home" of this user: a folder a test made for
// itself. Anything else is ignored and the database's entry counts. Any thread.

#include <optional>
#include <string>

namespace velmor {

inline constexpr const char* kTestAccountHomeVariable = "VELMOR_TEST_ACCOUNT_HOME";
inline constexpr const char* kTestHomeMarker = ".velmor-test-home";

std::string accountHomeFolder();
// The test's home when the variable is set and every condition holds.
std::optional<std::string> testAccountHome();

}  // namespace velmor
