#pragma once

#include <QByteArray>
#include <QImage>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace strido {

// Finds a state whose picture shows nothing new: one identical, pixel for pixel, to the picture of an
// earlier state of the same window series (stateSeries), its first state included.
class SamePictureCheck {
public:
    // Remembers the picture; returns the earlier state of the series that looks the same, if any.
    std::optional<std::string> add(const std::string& name, const QImage& picture);

private:
    struct Seen {
        std::string name;
        QByteArray digest;
    };
    std::map<std::string, std::vector<Seen>> seriesSeen_;
};

}  // namespace strido
