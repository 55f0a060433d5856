#pragma once
// Stored golden frames: records (JSON) compared with numbers within a small relative tolerance and
// everything else exactly, and pictures compared channel by channel within a worst and a mean
// difference. With VELMOR_WRITE_GOLDEN=1 the callers rewrite what they compare against instead
// (look at the diff before keeping it).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include <QImage>
#include <QString>

namespace velmor::test {

inline bool writingGolden() {
    return std::getenv("VELMOR_WRITE_GOLDEN") != nullptr;
}

// Where `got` first differs from `want` and how, or "" when they agree. Floating numbers agree
// within 1e-6 of their size (at least 1e-6); integers, strings, booleans and shapes exactly.
inline std::string goldenDifference(const nlohmann::json& want, const nlohmann::json& got,
                                    const std::string& where = "") {
    auto differs = [&](const std::string& why) {
        return (where.empty() ? std::string("/") : where) + ": " + why + ": want " +
               want.dump().substr(0, 80) + ", got " + got.dump().substr(0, 80);
    };
    if (want.is_number_float() || got.is_number_float()) {
        if (!want.is_number() || !got.is_number()) return differs("type");
        const double a = want.get<double>();
        const double b = got.get<double>();
        if (std::isnan(a) && std::isnan(b)) return "";
        return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(a)) ? "" : differs("number");
    }
    if (want.is_number() && got.is_number())
        return want.get<long long>() == got.get<long long>() ? "" : differs("integer");
    if (want.type() != got.type()) return differs("type");
    if (want.is_array()) {
        if (want.size() != got.size()) return differs("length");
        for (std::size_t i = 0; i < want.size(); ++i) {
            std::string d = goldenDifference(want[i], got[i], where + "/" + std::to_string(i));
            if (!d.empty()) return d;
        }
        return "";
    }
    if (want.is_object()) {
        for (const auto& [k, v] : want.items()) {
            if (!got.contains(k)) return where + "/" + k + ": missing";
            std::string d = goldenDifference(v, got[k], where + "/" + k);
            if (!d.empty()) return d;
        }
        for (const auto& [k, v] : got.items()) {
            if (!want.contains(k)) return where + "/" + k + ": not stored";
        }
        return "";
    }
    return want == got ? "" : differs("value");
}

namespace golden_detail {
inline void write(std::ostream& out, const nlohmann::json& j, int depth) {
    const std::string pad(static_cast<std::size_t>(depth), ' ');
    const bool objects = j.is_array() && !j.empty() && j.front().is_object();
    if (j.is_object() && depth < 2) {
        out << "{\n";
        for (auto it = j.begin(); it != j.end(); ++it) {
            out << pad << " " << nlohmann::json(it.key()).dump() << ": ";
            write(out, *it, depth + 1);
            out << (std::next(it) != j.end() ? ",\n" : "\n");
        }
        out << pad << "}";
    } else if (objects) {
        out << "[\n";
        for (std::size_t i = 0; i < j.size(); ++i)
            out << pad << " " << j[i].dump() << (i + 1 < j.size() ? ",\n" : "\n");
        out << pad << "]";
    } else {
        out << j.dump();
    }
}
}  // namespace golden_detail

// Writes records so that a change shows as a few changed lines: the outer objects spread out, and
// each record of a list on a line of its own.
inline bool writeGoldenRecords(const std::string& path, const nlohmann::json& records) {
    std::ofstream out(path);
    golden_detail::write(out, records, 0);
    out << "\n";
    return out.good();
}

struct PictureDifference {
    int worst = 0;      // the largest difference of one channel of one pixel, 0-255
    double mean = 0;    // that difference summed over the pixels (largest channel each), per pixel
    bool sized = true;  // whether the two have the same size
};

inline PictureDifference pictureDifference(const QImage& wantImage, const QImage& gotImage) {
    const QImage want = wantImage.convertToFormat(QImage::Format_ARGB32);
    const QImage got = gotImage.convertToFormat(QImage::Format_ARGB32);
    PictureDifference out;
    if (want.size() != got.size() || got.isNull()) {
        out.sized = false;
        return out;
    }
    long total = 0;
    for (int y = 0; y < got.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(got.constScanLine(y));
        for (int x = 0; x < got.width(); ++x) {
            const int d =
                std::max({std::abs(qAlpha(a[x]) - qAlpha(b[x])), std::abs(qRed(a[x]) - qRed(b[x])),
                          std::abs(qGreen(a[x]) - qGreen(b[x])), std::abs(qBlue(a[x]) - qBlue(b[x]))});
            out.worst = std::max(out.worst, d);
            total += d;
        }
    }
    out.mean = static_cast<double>(total) / (static_cast<double>(got.width()) * got.height());
    return out;
}

// "" when `got` matches the picture stored at `path` (no channel off by more than 24, the mean
// difference at most 0.5), else why not. When golden frames are being written, stores `got` there.
inline std::string goldenPictureDifference(const QImage& got, const QString& path) {
    if (writingGolden())
        return got.convertToFormat(QImage::Format_ARGB32).save(path) ? ""
                                                                     : "cannot write " + path.toStdString();
    const QImage want(path);
    if (want.isNull()) return "no stored picture " + path.toStdString();
    const PictureDifference d = pictureDifference(want, got);
    if (!d.sized) return path.toStdString() + ": size differs";
    if (d.worst > 24 || d.mean > 0.5) {
        return path.toStdString() + ": worst " + std::to_string(d.worst) + ", mean " + std::to_string(d.mean);
    }
    return "";
}

}  // namespace velmor::test
