/*
 * Turns chat text into parsed documents and remembers them by id. A lookup returns the stored
 * document while its text and root both match; otherwise the text is parsed with a fresh linker,
 * which checks inline code against the disk, and the result replaces the entry. A file that
 * appears later does not by itself refresh stored links.
 */
#include "Velmor/chatview/VelmorThreadDocs.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "Velmor/chat/VelmorDash.h"
#include "Velmor/docs/VelmorLink.h"

namespace velmor {

VelmorThreadDocs& VelmorThreadDocs::entries() {
    static VelmorThreadDocs table;
    return table;
}

VelmorThreadDocs& VelmorThreadDocs::messages() {
    static VelmorThreadDocs table;
    return table;
}

VelmorMarkdown::Linker VelmorThreadDocs::linker(const std::optional<std::string>& root) {
    // Each linker lists a folder once, for the one parse it serves.
    auto listed = std::make_shared<std::map<std::string, std::vector<std::string>>>();
    const std::string base = root.value_or("/nonexistent");
    return [base, listed](std::string_view code) {
        // Borrows `base` from the closure, so it holds only during this call.
        auto exists = [&base](const std::string& path) {
            struct stat st {};
            return ::stat((base + "/" + path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        };
        // A folder that fails to open is remembered as empty and not tried again.
        auto list = [&base, listed](const std::string& folder) {
            auto it = listed->find(folder);
            if (it != listed->end()) return it->second;
            std::vector<std::string> names;
            std::error_code ec;
            for (std::filesystem::directory_iterator d(base + "/" + folder, ec), end; !ec && d != end;
                 d.increment(ec))
                names.push_back(d->path().filename().string());
            return (*listed)[folder] = names;
        };
        return VelmorLink::codePath(code, "now.md", exists, list);
    };
}

const VelmorDoc& VelmorThreadDocs::doc(const std::string& id, const std::string& text, bool ai,
                                       const std::optional<std::string>& root) {
    auto it = m_entries.find(id);
    if (it != m_entries.end() && it->second.text == text && it->second.root == root) return it->second.doc;
    VelmorDoc parsed = VelmorMarkdown::parse(ai ? VelmorDash::undashed(text) : text, linker(root), true);
    ++m_parses;
    // Checked before the insert: 401 documents can stand, then the next parse clears them and
    // leaves one. References returned earlier end with the clear.
    if (m_entries.size() > kLimit) m_entries.clear();
    auto& entry = m_entries[id];
    entry = Entry{text, root, std::move(parsed)};
    return entry.doc;
}

}  // namespace velmor
