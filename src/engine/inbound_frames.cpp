#include "engine/inbound_frames.h"

#include <string>
#include <utility>

namespace copier::engine {

namespace {

using json::Json;

// What the allocator adds to every block it hands out, roughly.
constexpr std::size_t kBlockOverhead = 16;

std::size_t string_heap(const std::string& text) {
    // Short texts live inside the string object itself.
    return text.size() < sizeof(std::string) / 2 ? 0 : text.capacity() + 1 + kBlockOverhead;
}

std::size_t contents(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            std::size_t bytes = sizeof(Json::object_t) + kBlockOverhead +
                                value.size() * sizeof(Json::object_t::value_type);
            for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
                bytes += string_heap(key) + contents(member);
            }
            return bytes;
        }
        case Json::value_t::array: {
            std::size_t bytes =
                sizeof(Json::array_t) + kBlockOverhead + value.size() * sizeof(Json);
            for (const Json& element : value) bytes += contents(element);
            return bytes;
        }
        case Json::value_t::string:
            return sizeof(std::string) + kBlockOverhead +
                   string_heap(value.get_ref<const std::string&>());
        case Json::value_t::binary:
            return sizeof(Json::binary_t) + kBlockOverhead +
                   value.get_ref<const Json::binary_t&>().size();
        default:
            return 0;  // numbers, booleans and null live inside the value itself
    }
}

}  // namespace

std::size_t frame_footprint(const Json& frame) {
    return sizeof(Json) + contents(frame);
}

}  // namespace copier::engine
