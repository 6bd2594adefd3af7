/*
 * Builds a JSON object from a monitor, gathering the two flat work-area fields into one nested
 * "workArea" with its own position and size, under camelCase keys.
 */
#include "shell/core/window.hpp"

namespace vexa::shell {

Json monitor_to_json(const Monitor& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["size"] = {{"width", m.size.width}, {"height", m.size.height}};
  j["position"] = {{"x", m.position.x}, {"y", m.position.y}};
  j["workArea"] = {{"position", {{"x", m.work_area_position.x}, {"y", m.work_area_position.y}}},
                   {"size", {{"width", m.work_area_size.width}, {"height", m.work_area_size.height}}}};
  j["scaleFactor"] = m.scale_factor;
  return j;
}

}  // namespace vexa::shell
