// tests/script/machine/move_jobs_fixture.h: a script machine database with
// one placed object (id 5, owner 16 bytes of 7) whose script moves it, a
// server clock on the fake date, move jobs written byte by byte, and the
// object's OBJECT_MOVE rows read back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "machine_test_support.h"
#include "script/machine/mesh_builtins.h"
#include "script/machine/move_builtins.h"
#include "script/machine/move_job_format.h"
#include "script/machine/particle_builtins.h"
#include "script/machine/placement_builtins.h"
#include "script/machine/script_runner.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_move.h"
#include "server/world/object_pages.h"
#include "tests/script/machine/script_machine_fixture.h"

namespace tavrin::test {

// A move job as the built-ins would write it.
struct job_bytes {
  std::vector<uint8_t> b;
  job_bytes() {
    b.resize(script::move_job_header_size);
    put_u32le(b.data(), script::move_job_version);
  }
  void u32(uint32_t v) {
    uint8_t x[4];
    put_u32le(x, v);
    b.insert(b.end(), x, x + 4);
  }
  job_bytes& job(bool repeating = false, bool sync = false, int32_t delay = 0) {
    if (b.size() > script::move_job_header_size) u32(0);
    b.push_back(repeating);
    b.push_back(sync);
    u32(uint32_t(delay));
    return *this;
  }
  job_bytes& wait(int32_t ms) {
    u32(1);
    u32(uint32_t(ms));
    return *this;
  }
  job_bytes& colour(uint8_t mesh, uint8_t value = 9) {
    u32(5);
    b.insert(b.end(), {mesh, value, value, value});
    return *this;
  }
  job_bytes& position(uint8_t ax, uint16_t x, uint8_t ay, uint16_t y, int32_t z) {
    u32(9);
    u32(uint32_t(ax) << 16 | x);
    u32(uint32_t(ay) << 16 | y);
    u32(uint32_t(z));
    return *this;
  }
  job_bytes& rotation(uint8_t seed) {
    u32(10);
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(seed + i));
    return *this;
  }
};

class MoveJobTest : public ScriptMachineTest {
 protected:
  static constexpr uint32_t id = 5;
  static constexpr uint8_t owner = 7;
  static constexpr int64_t endless = std::numeric_limits<int64_t>::max();

  void SetUp() override {
    ScriptMachineTest::SetUp();
    use_fake_date();
    now = int64_t(fake_filetime);
  }

 public:
  int64_t now = 0;

  struct script_run {
    std::string outcome;  // the run's result and said lines
    std::string error;
    std::vector<uint8_t> open_job;
  };
  // Runs `body` as the handler of `event` (START by default) of the
  // object's script 1, or of a worn object, with the built-ins that move
  // and change objects. Globals p (world_position), pp (particule_parameters)
  // and r (int) are declared.
  static script_run run(const std::string& body, uint32_t object_id = id, uint32_t event = 0,
                        const std::string& handler = "start()",
                        const std::vector<uint8_t>& parameters = {}) {
    script::script_instance instance;
    std::string error;
    const std::string globals = "world_position p; particule_parameters pp; int r;\n";
    if (!script::testing::load_utf8_script(globals + "event " + handler + " { " + body + " }", instance,
                                           &error))
      return {"compile: " + error, "", {}};
    script::add_move_builtins(instance.builtins);
    script::add_mesh_builtins(instance.builtins);
    script::add_placement_builtins(instance.builtins);
    script::add_particle_builtins(instance.builtins);
    instance.context->object_id = object_id;
    instance.context->item_number = 1;
    instance.context->event_number = event;
    if (!parameters.empty())
      std::memcpy(instance.context->parameters, parameters.data(), parameters.size());
    instance.context->parameter_length = uint32_t(parameters.size());
    const script::event_outcome outcome = script::run_event(instance, event);
    std::string line = script::testing::outcome_line(instance, outcome);
    line = line.substr(0, line.find(" | globals"));
    return {line, outcome.error_text,
            instance.context->move.open ? instance.context->move.bytes : std::vector<uint8_t>{}};
  }

  // The object at (ax, ay) and (x, height, y) millimetres with one part.
  static void place_object(uint8_t ax, uint8_t ay, uint16_t x, uint16_t height, uint16_t y,
                           uint16_t weight = 0) {
    std::vector<uint8_t> row = object_record(make_area(ax, ay), 1, id, true, 1);
    std::memset(row.data() + object_owner, owner, 16);
    put_u16le(row.data() + object_x_mm, x);
    put_u16le(row.data() + object_z_mm, height);
    put_u16le(row.data() + object_y_mm, y);
    put_u16le(row.data() + object_weight, weight);
    put_object(row);
  }
  // Mesh part k of the object.
  static std::vector<uint8_t> part(uint32_t k) {
    std::vector<uint8_t> record(object_row_size), parts(object_parts_size);
    EXPECT_EQ(read_object_by_id(parts.data(), record.data(), id), 0);
    return std::vector<uint8_t>(parts.begin() + k * object_part_size,
                                parts.begin() + (k + 1) * object_part_size);
  }
  static std::vector<uint8_t> object_row() {
    std::vector<uint8_t> row(object_row_size, 0);
    put_u32le(row.data() + object_row_id, id);
    EXPECT_TRUE(find_row(server_tables[table_object4], row.data(), row.size(), search_equal, "id"));
    return row;
  }
  // Every OBJECT_MOVE row of the object in due order.
  static std::vector<std::vector<uint8_t>> move_rows() {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> row(object_move_row_size, 0);
    put_u32le(row.data() + object_move_object, id);
    put_i64le(row.data() + object_move_due, std::numeric_limits<int64_t>::min());
    uint16_t mode = search_greater_or_equal;
    while (find_row(server_tables[table_object_move], row.data(), row.size(), mode, "id") &&
           get_u32le(row.data() + object_move_object) == id) {
      mode = search_greater;
      out.push_back(row);
    }
    return out;
  }
  // A move row of the object: kind, due time, queue counter.
  static void put_move_row(uint32_t kind, int64_t due, uint32_t queued) {
    std::vector<uint8_t> row(object_move_row_size, 0);
    put_i64le(row.data() + object_move_due, due);
    put_u32le(row.data() + object_move_object, id);
    put_u32le(row.data() + object_move_kind, kind);
    put_u32le(row.data() + object_move_queued, queued);
    for (uint32_t i = 0; i < object_move_mask_count; ++i)
      put_u16le(row.data() + object_move_property_masks + 2 * i, 0xFFFF);
    insert_row(server_tables[table_object_move], row.data(), row.size());
  }
};

}  // namespace tavrin::test
