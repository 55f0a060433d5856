#pragma once
// The flat Files list over the summary's file entries: the values of the Project and Type
// drop-downs, the filter with its newest-first order, and a row's facts line. Pure functions.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/summary/VelmorForYou.h"

namespace velmor {

struct VelmorFlatFilesIndex {
    using File = VelmorForYou::File;
    using Key = std::function<std::string(const File&)>;

    // `project`, else `repo`, else "yours"; a present empty text counts as present.
    static std::string projectKey(const File& file);
    // `type`, else "file".
    static std::string typeKey(const File& file);
    // The distinct keys, most used first, ties by code point.
    static std::vector<std::string> values(const std::vector<File>& files, const Key& key);
    // The files passing both facets and the query (one substring of a searched field, either
    // case), by date as text, newest first; undated last; ties keep their input order.
    static std::vector<File> filter(const std::vector<File>& files, const std::set<std::string>& projects,
                                    const std::set<std::string>& types, const std::string& query);
    // "project · type", then " · read only" for a read-only file.
    static std::string facts(const File& file);
};

}  // namespace velmor
