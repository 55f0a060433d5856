#include "Velmor/board/LineDiff.h"

#include <algorithm>

namespace velmor {

std::vector<std::string> LineDiff::split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

LineDiff LineDiff::of(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    LineDiff d;
    const int n = int(a.size()), m = int(b.size());
    d.removed.assign(a.size(), false);
    d.inserted.assign(b.size(), false);
    // Common prefix and suffix never take part in the script; trimming them keeps big edits
    // with small changes cheap.
    int lo = 0;
    while (lo < n && lo < m && a[lo] == b[lo]) ++lo;
    int hiA = n, hiB = m;
    while (hiA > lo && hiB > lo && a[hiA - 1] == b[hiB - 1]) {
        --hiA;
        --hiB;
    }
    const int N = hiA - lo, M = hiB - lo;
    if (N == 0 || M == 0) {
        for (int i = lo; i < hiA; ++i) d.removed[i] = true;
        for (int j = lo; j < hiB; ++j) d.inserted[j] = true;
        d.removedCount = N;
        d.insertedCount = M;
        return d;
    }
    // Each round keeps only its own frontier (2D+1 entries), so memory grows with the square of
    // the edit distance; past kMaxRounds the middle counts as replaced whole, which keeps a huge
    // rewrite bounded at the cost of minimality.
    constexpr int kMaxRounds = 2048;
    const int max = N + M;
    std::vector<int> v(2 * max + 3, 0);
    const int off = max + 1;
    std::vector<std::vector<int>> trace;
    int dFound = -1;
    for (int D = 0; D <= max && D <= kMaxRounds; ++D) {
        trace.emplace_back(v.begin() + off - D - 1, v.begin() + off + D + 2);
        for (int k = -D; k <= D; k += 2) {
            int x;
            if (k == -D || (k != D && v[off + k - 1] < v[off + k + 1]))
                x = v[off + k + 1];
            else
                x = v[off + k - 1] + 1;
            int y = x - k;
            while (x < N && y < M && a[lo + x] == b[lo + y]) {
                ++x;
                ++y;
            }
            v[off + k] = x;
            if (x >= N && y >= M) {
                dFound = D;
                break;
            }
        }
        if (dFound >= 0) break;
    }
    if (dFound < 0) {
        for (int i = lo; i < hiA; ++i) d.removed[i] = true;
        for (int j = lo; j < hiB; ++j) d.inserted[j] = true;
        d.removedCount = N;
        d.insertedCount = M;
        return d;
    }
    // Walk back through the saved frontiers; trace[D][k + D + 1] is v[k] before round D.
    int x = N, y = M;
    for (int D = dFound; D > 0; --D) {
        const std::vector<int>& pv = trace[D];
        auto at = [&](int k) { return pv[k + D + 1]; };
        int k = x - y;
        int prevK;
        if (k == -D || (k != D && at(k - 1) < at(k + 1)))
            prevK = k + 1;
        else
            prevK = k - 1;
        int prevX = at(prevK);
        int prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            --x;
            --y;
        }
        if (x == prevX) {
            d.inserted[lo + prevY] = true;
            ++d.insertedCount;
        } else {
            d.removed[lo + prevX] = true;
            ++d.removedCount;
        }
        x = prevX;
        y = prevY;
    }
    return d;
}

}  // namespace velmor
