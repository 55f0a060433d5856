#pragma once
// A failed rename, for as long as one of these lives: rename() and renameat() onto a path whose
// last part is `name` fail with EIO and move nothing, as a rename the disk refuses. Every other
// rename goes through. The app's own writers call these, and so does Qt's QSaveFile behind
// QSettings: this program defines both (RenameFault.cpp), so their calls come here first.

#include <string>

namespace velmor::test {

class RenameFault {
public:
    explicit RenameFault(std::string name);
    ~RenameFault();
    RenameFault(const RenameFault&) = delete;
    RenameFault& operator=(const RenameFault&) = delete;

    // How many renames it refused so far.
    int refused() const;
};

}  // namespace velmor::test
