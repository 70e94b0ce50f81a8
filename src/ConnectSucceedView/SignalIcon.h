#pragma once

#include <QPixmap>
#include <optional>

// The receiver's round trip as a signal icon.
namespace SignalIcon {

inline constexpr const char* kGreen = "ic_signal_green";
inline constexpr const char* kYellow = "ic_signal_yellow";
inline constexpr const char* kRed = "ic_signal_red";

// Milliseconds to icon: above 100 red, below 50 green, 50 to 100 yellow; no reply is red.
const char* forRoundTrip(std::optional<double> milliseconds);
// The image of an icon name (the @2x image on high-density screens).
QPixmap image(const char* name);

} // namespace SignalIcon
