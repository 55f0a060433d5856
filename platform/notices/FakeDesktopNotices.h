/*
 * Records posts and closes in public vectors for a test to inspect, both post paths taking their
 * id from the same helper, which answers 0 and records nothing while `present` is false.
 */
#pragma once
// Test double: a notification server that takes every post while present; a test clicks and
// closes notices by hand.

#include <vector>

#include "platform/notices/DesktopNotices.h"

namespace velmor {

class FakeDesktopNotices : public DesktopNotices {
public:
    bool serverPresent() const override { return present; }
    void post(const Post& p, Posted done) override {
        const unsigned id = take(p);
        if (done) done(id);
    }
    unsigned postNow(const Post& p, int) override { return take(p); }
    void close(unsigned id) override { closedIds.push_back(id); }
    void setOnClicked(Clicked c) override { onClicked = std::move(c); }
    void setOnClosed(Closed c) override { onClosed = std::move(c); }

    void click(unsigned id) {
        if (onClicked) onClicked(id);
    }
    void dismiss(unsigned id) {
        if (onClosed) onClosed(id, 2);
    }

    bool present = true;
    unsigned lastId = 0;
    std::vector<Post> posts;
    std::vector<unsigned> closedIds;
    Clicked onClicked;
    Closed onClosed;

private:
    unsigned take(const Post& p) {
        if (!present) return 0;
        posts.push_back(p);
        // Two fresh posts get 1 and 2; a third with replaces = 1 gets 1 back and leaves lastId at
        // 2, so the next fresh one is 3.
        return p.replaces ? p.replaces : ++lastId;
    }
};

}  // namespace velmor
