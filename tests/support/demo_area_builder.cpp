// tests/support/demo_area_builder.cpp: a test-only program (built with the
// tests, never installed) that logs in to a server as a builder and makes
// the demo area around the start place, the middle of area (0, 0) facing
// north: the builder's domain must rent the area and send new users there
// (tests/support/domain_rows.h):
//   - a ground plate over the whole area, tiled with a green checker;
//   - 12 objects of three meshes, each in its own colour: 4 boxes showing
//     an "L" picture (mirrored drawing shows), 4 octagonal columns and 4
//     arches; one column carries a lamp as its part 1, a point light;
//   - a glass pane (alpha 0.4) and a sign whose striped picture slides.
//
//   demo_area_builder <port> <keys file> [stay]
//
// The keys file holds the builder's key pair (client/core/installation_keys.h's
// record); a missing one is made and written first. Standard output gets
// "signature <hex>", then "object <name> <id>" for every object built and
// "built" at the end. With "stay" the builder then reports a place 12 m
// south-east of the start place, so that the server relays the avatar moves
// near it, and prints "moved <session> <x> <y> <z>" (the relayed move
// record's three u32 coordinates) for every move it hears, until it is
// ended. Exit status 0 when built, 1 on any failure (the reason on standard
// error).
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/core/installation_keys.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "foundation/crypto/signature.h"
#include "protocol/jobs_moves.h"
#include "server/world/containers.h"
#include "tests/support/area_requests.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

constexpr uint16_t start_east = 32768, start_north = 32768;

// ---- The builder's account --------------------------------------------------

bool read_keys(const std::filesystem::path& path, keys_record& record) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() != record.size()) return false;
  std::memcpy(record.data(), data.data(), record.size());
  return check_keys_record(record);
}

bool write_keys(const std::filesystem::path& path, const keys_record& record) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
  return bool(out);
}

client_account account_of(const keys_record& record) {
  client_account account;
  keys_from_record(record, account.pub, account.priv);
  std::memcpy(account.key_bytes, record.data(), public_key_size);
  signature s;
  compute_signature_of_pair(account.key_bytes, s);
  std::memcpy(account.sig, s.bytes, 16);
  return account;
}

std::string hex_of(const uint8_t* b, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += digits[b[i] >> 4];
    text += digits[b[i] & 15];
  }
  return text;
}

// ---- The area's containers ----------------------------------------------------

// 64 x 64: a dark red "L" on cream; mirrored either way it no longer reads as an L.
bytes letter_picture() {
  return picture_of(64, [](uint32_t x, uint32_t y) {
    const bool upright = x >= 14 && x < 26 && y >= 8 && y < 56;
    const bool foot = x >= 14 && x < 50 && y >= 44 && y < 56;
    return upright || foot ? 0xA01818u : 0xF2E6C8u;
  });
}

// 64 x 64: yellow and dark blue bands 8 pixels high, for the sliding sign.
bytes band_picture() {
  return picture_of(64, [](uint32_t, uint32_t y) { return (y / 8) % 2 ? 0x202848u : 0xF0C020u; });
}

// The top of a plate over the whole area (the area's corner to corner
// around its middle), 16 x 16 tiles each showing the whole picture.
bytes ground_mesh(const mesh_texture_key& texture) {
  return mesh_of(texture, [](mesh_blob_fixture& f, fixture_group& g) {
    constexpr int32_t tiles = 16, tile = 4096, half = tiles * tile / 2;
    for (int32_t j = 0; j <= tiles; ++j)
      for (int32_t i = 0; i <= tiles; ++i) f.coordinates.push_back({100 * (i * tile - half), 0, 100 * (j * tile - half)});
    f.points = uint32_t(f.coordinates.size());
    auto corner = [](int32_t i, int32_t j) { return uint32_t(j * (tiles + 1) + i); };
    for (int32_t j = 0; j < tiles; ++j)
      for (int32_t i = 0; i < tiles; ++i)
        g.polygons.push_back(fixture_polygon{
            {{corner(i, j), corner(i, j + 1), corner(i + 1, j + 1), corner(i + 1, j)}}, false});
  });
}

bytes column_mesh() {
  return mesh_of({}, [](mesh_blob_fixture& f, fixture_group& g) { add_prism(f, g, 0, 0, 250, 0, 2400, 8); });
}

// Two posts and a lintel: 2 m wide, 2.3 m high, open 1.4 m.
bytes arch_mesh() {
  return mesh_of({}, [](mesh_blob_fixture& f, fixture_group& g) {
    add_box(f, g, {-1000, 0, -200}, {-700, 2000, 200});
    add_box(f, g, {700, 0, -200}, {1000, 2000, 200});
    add_box(f, g, {-1000, 2000, -200}, {1000, 2300, 200});
  });
}

struct area_containers {
  bytes ground, box, column, arch, lamp, pane, sign;
};

// ---- Talking to the server --------------------------------------------------------

class builder {
 public:
  bool log_in(uint16_t port, const client_account& account) {
    if (client_.connect(std::filesystem::current_path().string(), port) != 0) return fail("no connection");
    response_fields fields;
    fields.name = u"Bob";
    fields.port = port;
    fields.new_token[0] = 0xB0;
    if (client_.log_in(account, fields).size() != 604) return fail("the login failed");
    bytes job(8 + 10, 0);
    put_u32le(job.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
    put_u32le(job.data() + 4, 1);
    client_.send(6, job);
    return !client_.receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty() || fail("area (0, 0) was not entered");
  }

  bytes store(uint8_t kind, const bytes& content) {
    client_.send(6, put_request(kind, content));
    return signature_of(content);
  }

  area_containers store_containers() {
    const bytes ground = store(texture_container_kind, checker_picture(64, 0x4C8C3C, 0x6AA852));
    const bytes letter = store(texture_container_kind, letter_picture());
    const bytes bands = store(texture_container_kind, band_picture());
    area_containers c;
    c.ground = store(mesh_container_kind, ground_mesh(texture_key(ground)));
    c.box = store(mesh_container_kind, box_mesh({-400, 0, -400}, {400, 800, 400}, texture_key(letter)));
    c.column = store(mesh_container_kind, column_mesh());
    c.arch = store(mesh_container_kind, arch_mesh());
    c.lamp = store(mesh_container_kind, box_mesh({-180, 2400, -180}, {180, 2760, 180}, {}));
    c.pane = store(mesh_container_kind, box_mesh({-900, 0, -25}, {900, 1800, 25}, {}));
    c.sign = store(mesh_container_kind, box_mesh({-600, 300, -25}, {600, 1500, 25}, texture_key(bands)));
    return c;
  }

  // An object at (east, 0, north) of area (0, 0) whose part k shows
  // meshes[k] with options[k]; its id, 0 on failure.
  uint32_t build(const char* name, uint16_t east, uint16_t north, const std::vector<bytes>& meshes,
                 const std::vector<part_options>& options) {
    client_.send(6, create_in_home_area(east, 0, north));
    const bytes fixed = next_event(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
    if (fixed.size() < 12) return refused("no object made for", name);
    const uint32_t id = get_u32le(fixed.data() + 8);
    for (size_t p = 0; p < meshes.size(); ++p) client_.send(6, insert_mesh_part(id, uint8_t(p), meshes[p]));
    for (size_t p = 0; p < meshes.size(); ++p)
      if (next_event(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART).empty()) return refused("a part refused for", name);
    if (!dress(id, options)) return refused("options refused for", name);
    std::printf("object %s %u\n", name, id);
    std::fflush(stdout);
    return id;
  }

  // Reports the builder's place, then prints the relayed moves and
  // acknowledges them; the place again every few seconds keeps the session
  // alive. Returns when the connection ends.
  void listen_to_moves(uint16_t east, uint16_t north) {
    const bytes report = place_report(east, north);
    auto next_report = std::chrono::steady_clock::now();
    while (client_.ended == 0) {
      if (std::chrono::steady_clock::now() >= next_report) {
        client_.send(0, report);
        next_report = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      }
      const bytes job = client_.receive(0, 100);
      if (type_of(job) == EVENT_TYPE_AVATAR_MOVED) acknowledge_and_print(job);
    }
  }

 private:
  static bool fail(const std::string& why) {
    std::fprintf(stderr, "demo_area_builder: %s\n", why.c_str());
    return false;
  }
  static uint32_t refused(const char* what, const char* name) {
    fail(std::string(what) + " " + name);
    return 0;
  }

  // Sets the parts' options; options a fresh part has already change
  // nothing, and the server answers only a change.
  bool dress(uint32_t id, const std::vector<part_options>& options) {
    size_t changes = 0;
    for (size_t p = 0; p < options.size(); ++p) {
      const bytes request = part_options_request(id, uint8_t(p), options[p]);
      if (request == part_options_request(id, uint8_t(p), part_options{})) continue;
      client_.send(6, request);
      ++changes;
    }
    for (size_t p = 0; p < changes; ++p)
      if (next_event(EVENT_TYPE_UPDATE_MESH_OPTION).empty()) return false;
    return true;
  }

  // The next channel-6 job of `type` (others passed over); empty on an
  // object error or at the ceiling.
  bytes next_event(uint32_t type) {
    for (wait_deadline deadline; deadline.open();) {
      bytes job = client_.receive(6, 100);
      if (type_of(job) == type) return job;
      if (type_of(job) == EVENT_TYPE_OBJECT_ERROR) {
        fail("object error " + hex_of(job.data(), job.size()));
        return {};
      }
    }
    return {};
  }

  static bytes place_report(uint16_t east, uint16_t north) {
    bytes job(request_my_avatar_move::size, 0);
    put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
    uint8_t* move = job.data() + request_my_avatar_move::move;
    put_u32le(move + move_x, uint32_t(east) << 8);
    put_u32le(move + move_y, uint32_t(north) << 8);
    put_u32le(job.data() + request_my_avatar_move::camera_x, uint32_t(east) << 8);
    put_u32le(job.data() + request_my_avatar_move::camera_y, uint32_t(north) << 8);
    return job;
  }

  void acknowledge_and_print(const bytes& job) {
    bytes ack(4, 0);
    put_u32le(ack.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
    for (size_t at = 4; at + avatar_moved_entry::size <= job.size(); at += avatar_moved_entry::size) {
      const uint8_t* entry = job.data() + at;
      const uint8_t* move = entry + avatar_moved_entry::move;
      std::printf("moved %u %u %u %u\n", unsigned(get_u16le(entry + avatar_moved_entry::session_id)),
                  get_u32le(move + move_x), get_u32le(move + move_y), get_u32le(move + move_z));
      uint32_t checksum = adler32_start;
      adler32_update(checksum, entry, avatar_moved_entry::size);
      ack.resize(ack.size() + avatar_move_ack_entry::size);
      uint8_t* out = ack.data() + ack.size() - avatar_move_ack_entry::size;
      put_u16le(out + avatar_move_ack_entry::mover, get_u16le(entry + avatar_moved_entry::session_id));
      put_u32le(out + avatar_move_ack_entry::checksum, checksum);
    }
    std::fflush(stdout);
    client_.send(0, ack);
  }

  world_client client_;
};

// ---- The area -------------------------------------------------------------------

part_options coloured(uint32_t rgb) {
  part_options o;
  o.colour = rgb;
  return o;
}

struct placed {
  const char* name;
  uint16_t east, north;
  uint32_t colour;
};

bool build_area(builder& b) {
  const area_containers c = b.store_containers();
  if (!b.build("ground", start_east, start_north, {c.ground}, {coloured(0xFFFFFF)})) return false;
  const placed boxes[] = {{"box_pink", 30300, 38000, 0xFFA0A0},
                          {"box_green", 35300, 38000, 0xA0FFA0},
                          {"box_blue", 31500, 41500, 0xA0B0FF},
                          {"box_yellow", 33000, 45500, 0xFFF080}};
  const placed columns[] = {{"column_orange", 29000, 41500, 0xE07020},
                            {"column_teal", 30300, 45500, 0x30A0A0},
                            {"column_purple", 35500, 45500, 0xA040C0}};
  const placed arches[] = {{"arch_sand", 32768, 38000, 0xD8B870},
                           {"arch_slate", 36800, 41500, 0x607088},
                           {"arch_red", 27800, 45500, 0xC03030},
                           {"arch_green", 38200, 45500, 0x30A040}};
  for (const placed& p : boxes)
    if (!b.build(p.name, p.east, p.north, {c.box}, {coloured(p.colour)})) return false;
  for (const placed& p : columns)
    if (!b.build(p.name, p.east, p.north, {c.column}, {coloured(p.colour)})) return false;
  for (const placed& p : arches)
    if (!b.build(p.name, p.east, p.north, {c.arch}, {coloured(p.colour)})) return false;

  part_options lamp = coloured(0xFFF0C0);
  lamp.glow = 0xFFE0A0;
  lamp.light_colour = 0xFFD080;
  lamp.light_attenuation = 127;
  lamp.light_range = 6000;
  if (!b.build("column_light", 34300, 41500, {c.column, c.lamp}, {coloured(0xF0F0F0), lamp})) return false;

  part_options glass = coloured(0x80C8FF);
  glass.transparency = 60 * 255 / 100;  // alpha 0.4
  if (!b.build("glass_pane", 31500, 40000, {c.pane}, {glass})) return false;

  part_options sliding = coloured(0xFFFFFF);
  sliding.animation_mode = 2;
  sliding.animation_second = 0.5f;
  return b.build("sign_sliding", 37300, 38600, {c.sign}, {sliding}) != 0;
}

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: demo_area_builder <port> <keys file> [stay]\n");
    return 1;
  }
  const uint16_t port = uint16_t(std::atoi(argv[1]));
  const std::filesystem::path keys_path = argv[2];
  const bool stay = argc > 3 && std::string(argv[3]) == "stay";
  keys_record record{};
  if (!std::filesystem::exists(keys_path)) {
    record = make_keys_record(installation_key_bits);
    if (!write_keys(keys_path, record)) return std::fprintf(stderr, "cannot write %s\n", argv[2]), 1;
  }
  if (!read_keys(keys_path, record)) return std::fprintf(stderr, "no key pair in %s\n", argv[2]), 1;
  const client_account account = account_of(record);
  std::printf("signature %s\n", hex_of(account.sig, 16).c_str());
  std::fflush(stdout);

  builder b;
  if (!b.log_in(port, account) || !build_area(b)) return 1;
  std::printf("built\n");
  std::fflush(stdout);
  if (stay) b.listen_to_moves(uint16_t(start_east + 4000), uint16_t(start_north - 12000));
  return 0;
}

}  // namespace
}  // namespace tavrin::test

int main(int argc, char** argv) { return tavrin::test::run(argc, argv); }
