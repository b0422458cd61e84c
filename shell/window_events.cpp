/*
 * Builds the JSON payloads of the window's focus, resize and drop events, each from its arguments
 * alone.
 */
#include "shell/window_events.hpp"

namespace morva::shell {

json::Json focus_payload(bool focused) { return json::Json(focused); }

json::Json resized_payload(Extent size) {
  json::Json payload = json::Json::object();
  payload["width"] = size.width;
  payload["height"] = size.height;
  return payload;
}

// With no paths, "paths" is still an empty array, not null or a missing key, so its shape stays
// the same.
json::Json drop_payload(std::span<const std::string> paths, Point position) {
  json::Json list = json::Json::array();
  for (const std::string& path : paths) list.push_back(path);
  json::Json at = json::Json::object();
  at["x"] = position.x;
  at["y"] = position.y;
  json::Json payload = json::Json::object();
  payload["type"] = "drop";
  payload["paths"] = std::move(list);
  payload["position"] = std::move(at);
  return payload;
}

}  // namespace morva::shell
