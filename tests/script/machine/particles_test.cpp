// Particle parameters turned into the particle record that meshes emit:
// the range checks and the rate limit, the older record layouts, and the
// mesh parts, containers and PARTICLE rows that generate_particles leaves.
#include "script/machine/particle_records.h"

#include <gtest/gtest.h>

#include "foundation/crypto/signature.h"
#include "script/machine/particle_builtins.h"
#include "server/core/tables/layout_particle.h"
#include "tests/script/machine/move_jobs_fixture.h"

namespace tavrin::script {
namespace {

constexpr int64_t ms = 10000;

// Parameters that emit: mesh 1, 10 particles every 100 ms, endless, one
// lifetime of 1..2 s.
std::vector<uint8_t> emitting() {
  // Fields left at zero pass the checks, and a burst count of zero means endless, so a test
  // changes just the field it is about.
  std::vector<uint8_t> p(particle_parameters_size, 0);
  put_i32le(&p[parameter::mesh_nr], 1);
  put_i32le(&p[parameter::nb_particles], 10);
  put_i32le(&p[parameter::pause], 100);
  put_i32le(&p[parameter::life + particle::durations], 1000);
  // The two durations are a range: the least at the offset itself and the greatest four bytes on.
  put_i32le(&p[parameter::life + particle::durations + 4], 2000);
  return p;
}
void put_float(std::vector<uint8_t>& p, uint32_t at, float v) { put_u32le(&p[at], float_bits(v)); }

class Particles : public test::MoveJobTest {
 public:
  struct built {
    int32_t status = 0;
    std::string error;
    std::vector<uint8_t> record = std::vector<uint8_t>(particle_record_size);
  };
  // Works in two steps, and the error may come from either: the conversion from parameters first,
  // then the check of the finished record, which is skipped when the conversion has failed.
  built build(const std::vector<uint8_t>& p) {
    built b;
    event_context script;
    script.object_id = id;
    b.status = build_particle_record(script, p.data(), now, b.record.data(), b.error);
    if (b.status == 0) b.status = check_particle_record(b.record.data(), b.error);
    return b;
  }
  // The particle signature of part k.
  static std::vector<uint8_t> particles_of(uint32_t k) {
    // Parts count from 0 while scripts count meshes from 1, so part 1 holds mesh 2.
    const std::vector<uint8_t> p = part(k);
    return std::vector<uint8_t>(p.begin() + part_particle_signature, p.begin() + part_particle_signature + 16);
  }
  static std::vector<std::vector<uint8_t>> particle_rows() {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> row(particle_row_size, 0);
    // The row buffer is both the search key and the result: the first search takes the lowest row,
    // and each later one looks for the next row after the one just read.
    uint16_t mode = search_first;
    while (find_row(server_tables[table_particle], row.data(), row.size(), mode, "dtf")) {
      mode = search_greater;
      out.push_back(row);
    }
    return out;
  }
};

TEST_F(Particles, TheFieldsAreCheckedAndConverted) {
  struct row {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
    const char* error;
  };
  // Several values lie just past a limit: a pause one millisecond over a day, a box from -32 to
  // 33.537, which is 65.537 m wide, and directions from -10 to 351, a span of 361 degrees. NaN has
  // its own cases because it compares false with every number, so a check for too small or too
  // large alone would let it through. The orientation case changes the third lifetime, which is
  // checked although it has no duration.
  const row rows[] = {
      {"emitting", [](std::vector<uint8_t>&) {}, ""},
      {"a pause of 86400001 ms", [](std::vector<uint8_t>& p) { put_i32le(&p[parameter::pause], 86400001); },
       "error: bad .pause\n"},
      {"a box whose min lies above its max",
       [](std::vector<uint8_t>& p) { put_float(p, parameter::box + 4, 1.0f); }, "error: bad .box\n"},
      {"a box of 65.537 m", [](std::vector<uint8_t>& p) {
         put_float(p, parameter::box, -32.0f);
         put_float(p, parameter::box + 12, 33.537f);
       }, "error: bad .box\n"},
      {"specular 13", [](std::vector<uint8_t>& p) { put_i32le(&p[parameter::specular], 13); },
       "error: bad .specular\n"},
      {"shininess 5", [](std::vector<uint8_t>& p) { put_i32le(&p[parameter::shininess], 5); },
       "error: bad .shininess\n"},
      {"smooth 0.995", [](std::vector<uint8_t>& p) { put_float(p, parameter::smooth, 0.995f); },
       "error: bad .smooth\n"},
      {"a NaN height angle", [](std::vector<uint8_t>& p) {
         put_u32le(&p[parameter::height_angle], 0x7FC00000u);
       }, "error: bad .height_angle\n"},
      {"a direction over 360 degrees", [](std::vector<uint8_t>& p) {
         put_float(p, parameter::direction_angle, -10.0f);
         put_float(p, parameter::direction_angle + 4, 351.0f);
       }, "error: bad .direction_angle\n"},
      {"a leash of 1025 m", [](std::vector<uint8_t>& p) { put_float(p, 748, 1025.0f); },
       "error: bad .leash_length\n"},
      {"a duration range upside down", [](std::vector<uint8_t>& p) {
         put_i32le(&p[parameter::life + particle::durations + 4], 500);
       }, "error: bad .durations\n"},
      {"an orientation of 4", [](std::vector<uint8_t>& p) {
         put_i32le(&p[parameter::life + 2 * parameter::lifetime_size + particle::orientation], 4);
       }, "error: bad .orientation\n"},
      {"a begin size of 66 m", [](std::vector<uint8_t>& p) {
         put_float(p, parameter::life + particle::begin_size, 66.0f);
       }, "error: bad .begin_size\n"},
      {"a velocity of 66 m/s", [](std::vector<uint8_t>& p) {
         put_float(p, parameter::life + particle::vectors + 24 + 4, 66.0f);
       }, "error: bad .end_velocity\n"},
      {"a NaN u", [](std::vector<uint8_t>& p) { put_u32le(&p[parameter::u], 0x7FC00000u); }, "error: bad .u\n"},
      {"an unnamed texture item", [](std::vector<uint8_t>& p) {
         put_u16le(&p[parameter::texture], 4);
         for (int i = 0; i < 4; ++i) put_u16le(&p[parameter::texture + 2 + 2 * i], 'a');
       }, "error: texture not found\n"},
  };
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each case starts from parameters that are accepted, so an error can come from nothing but
    // the one change.
    std::vector<uint8_t> p = emitting();
    r.change(p);
    const built b = build(p);
    EXPECT_EQ(b.status, r.error[0] ? -1 : 0);
    EXPECT_EQ(b.error, r.error);
  }
}

TEST_F(Particles, TheRecordAndItsRateLimit) {
  server_transaction transaction;
  std::vector<uint8_t> p = emitting();
  put_i32le(&p[parameter::pause], 10);                     // raised to 66
  // The cap uses the raised pause of 66 ms and the mean life of 1500 ms: 66 * 4096 / 1500 = 180.2,
  // cut to 180 particles a burst.
  put_i32le(&p[parameter::nb_particles], 1000);            // capped: 66 x 4096 / 1500
  put_float(p, parameter::box, -1.0f);                     // x
  put_float(p, parameter::box + 4, -2.0f);                 // y
  put_float(p, parameter::box + 8, -3.0f);                 // z
  put_float(p, parameter::box + 12, 1.0f);
  put_float(p, parameter::box + 16, 2.0f);
  put_float(p, parameter::box + 20, 3.0f);
  put_float(p, parameter::radius, -5.0f);
  put_i32le(&p[parameter::shininess], 2);
  put_i32le(&p[parameter::shinysize], 3);
  put_i32le(&p[parameter::emissive_colour], int32_t(0xFF123456));
  put_i32le(&p[parameter::mode_uv], 0xFF);
  put_float(p, parameter::life + particle::begin_speed + 4, 2.5f);
  built b = build(p);
  ASSERT_EQ(b.status, 0) << b.error;
  const uint8_t* r = b.record.data();
  EXPECT_EQ(get_u32le(r + particle::version), 2u);
  EXPECT_EQ(get_i32le(r + particle::pause), 66);
  EXPECT_EQ(get_i32le(r + particle::nb_particles), 66 * 4096 / 1500);
  EXPECT_EQ(get_i64le(r + particle::expiry), 0);
  // Box corners: x, then z and y swapped, in millimetres.
  EXPECT_EQ(as_float(get_u32le(r + particle::box + 4)), -3000.0f);
  EXPECT_EQ(as_float(get_u32le(r + particle::box + 8)), -2000.0f);
  // A negative radius is not an error; it becomes 0.
  EXPECT_EQ(as_float(get_u32le(r + particle::radius)), 0.0f);
  // Shininess and shiny size share one byte: a shininess of 2 gives 8, a size of 3 gives 8 - 3 =
  // 5, together 13.
  EXPECT_EQ(r[particle::specular], (2 - 1) * 8 + (8 - 3));
  // The top byte of the colour is dropped, and below it 0xFF in mode_uv loses bits 4 and 5, which
  // leaves 0xCF.
  EXPECT_EQ(get_u32le(r + particle::emissive_colour), 0x123456u);
  EXPECT_EQ(r[particle::mode_uv], 0xCF);
  // Speeds are converted to millimetres like the lengths: 2.5 becomes 2500.
  EXPECT_EQ(as_float(get_u32le(r + particle::life + particle::begin_speed + 4)), 2500.0f);

  // One burst: the pause is the shortest; any burst expires 10 s on.
  put_i32le(&p[parameter::nb_bursts], 1);
  put_i32le(&p[parameter::pause], 5000);
  b = build(p);
  EXPECT_EQ(get_i32le(b.record.data() + particle::pause), 66);
  EXPECT_EQ(get_i64le(b.record.data() + particle::expiry), now + 10000 * ms);
  // No lifetime at all: nothing to emit.
  p = emitting();
  put_i32le(&p[parameter::life + particle::durations], 0);
  put_i32le(&p[parameter::life + particle::durations + 4], 0);
  b = build(p);
  // A life of zero is accepted, but the particle count is set to 0, so the caller has to look at
  // the count and not just at the status.
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(get_i32le(b.record.data() + particle::nb_particles), 0);
}

TEST_F(Particles, OlderLayoutsAreCopiedFieldByField) {
  std::vector<uint8_t> gp2(old_particle_parameters_size(old_particle_layout::gp2));
  // The pattern does not repeat within 256 bytes, so a field copied from a slightly wrong offset
  // shows up.
  for (size_t i = 0; i < gp2.size(); ++i) gp2[i] = uint8_t(i * 7 + 1);
  put_u16le(&gp2[72], 40);  // a length past the 32 characters
  std::vector<uint8_t> out(particle_parameters_size);
  copy_old_particle_parameters(old_particle_layout::gp2, gp2.data(), out.data());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 68), std::vector<uint8_t>(gp2.begin(), gp2.begin() + 68));
  EXPECT_EQ(get_u32le(&out[68]), 0u);  // shininess, shinysize: zero
  EXPECT_EQ(get_u32le(&out[72]), 0u);
  EXPECT_EQ(get_u32le(&out[76]), get_u32le(&gp2[68]));
  // The length of 40 is cut to 32, the number of characters this layout has room for.
  EXPECT_EQ(get_u16le(&out[80]), 32);
  EXPECT_EQ(out[82], gp2[74]);
  // The newer layout has 8 more bytes from offset 68 and 64 more from 148. Fields after the first
  // gap therefore move by 8, such as 74 to 82, and those after the second by 72, such as 140 to
  // 212.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 148, out.begin() + 212), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(out[212], gp2[140]);
  EXPECT_EQ(out[727], gp2[140 + 515]);
  EXPECT_EQ(get_u32le(&out[728]), get_u32le(&gp2[656]));
  EXPECT_EQ(get_u32le(&out[740]), get_u32le(&gp2[668]));
  EXPECT_EQ(out[756], gp2[684]);

  std::vector<uint8_t> gp(old_particle_parameters_size(old_particle_layout::gp));
  for (size_t i = 0; i < gp.size(); ++i) gp[i] = uint8_t(i * 5 + 3);
  put_u16le(&gp[76], 10);
  // The output still holds the bytes of the first copy, so the zeros expected below show that the
  // call clears what this layout lacks.
  copy_old_particle_parameters(old_particle_layout::gp, gp.data(), out.data());
  // This layout has four more bytes in front, so its fields start at 4. It holds 18 characters, 36
  // bytes, and what follows them moves from 116 to 212.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 68), std::vector<uint8_t>(gp.begin() + 4, gp.begin() + 72));
  EXPECT_EQ(get_u32le(&out[76]), get_u32le(&gp[72]));
  EXPECT_EQ(get_u16le(&out[80]), 10);
  EXPECT_EQ(out[82 + 35], gp[78 + 35]);
  EXPECT_EQ(out[82 + 36], 0);  // past the 18 characters
  EXPECT_EQ(out[212], gp[116]);
  EXPECT_EQ(get_u32le(&out[736]), get_u32le(&gp[640]));
  EXPECT_EQ(get_u32le(&out[740]), 0u);
  EXPECT_EQ(out[756], 0);
}

TEST_F(Particles, AMeshEmitsAndMeshZeroClearsAll) {
  server_transaction transaction;
  // The object has two meshes on two pages, so mesh 2 has its part on the page put below, and 3 is
  // the first mesh number refused.
  std::vector<uint8_t> row = object_record(make_area(10, 10), 1, id, true, 2);
  std::memset(row.data() + object_owner, owner, 16);
  put_object(row);
  std::vector<uint8_t> page = object_record(make_area(10, 10), 1, id, true, 0);
  page[object_page_number] = 1;
  put_object(page);
  const std::string fill =
      "pp.nb_particles = 10; pp.pause = 100; pp.nb_bursts = 3; "
      "pp.life[0].durations[0] = 1000; pp.life[0].durations[1] = 2000; ";
  script_run s = run(fill + "pp.mesh_nr = 2; generate_particles(pp);");
  ASSERT_EQ(s.outcome, "SUCCESS") << s.error;
  std::vector<uint8_t> second = part(1);
  const uint8_t* signature = second.data() + part_particle_signature;
  // The part names the stored record by its signature, and the container counts that one use.
  EXPECT_EQ(head_of(particle_container_kind, signature).count, 1u);
  // Three bursts: 10 s, then two pauses and the longest life.
  const std::vector<std::vector<uint8_t>> rows = particle_rows();
  ASSERT_EQ(rows.size(), 1u);
  // Three bursts have two pauses of 100 ms between them, and the last particles live up to 2000
  // ms, so the row is due 12.2 s from now.
  EXPECT_EQ(get_i64le(rows[0].data() + particle_due), now + (10000 + 200 + 2000) * ms);
  // The row numbers meshes from 0, so the script's mesh 2 is stored as 1.
  EXPECT_EQ(get_i32le(rows[0].data() + particle_mesh_number), 1);

  s = run(fill + "pp.mesh_nr = 3; generate_particles(pp);");
  EXPECT_EQ(s.error, "error: bad mesh nr\n");
  s = run(fill + "pp.mesh_nr = 2; pp.specular = 13; generate_particles(pp);");
  EXPECT_EQ(s.outcome, "E_BAD_ARGUMENT");
  EXPECT_EQ(s.error, "error: bad .specular\n");
  // The refused record still took the old emission away.
  EXPECT_EQ(particles_of(1), std::vector<uint8_t>(16, 0));
  EXPECT_TRUE(particle_rows().empty());

  // The zero written after the shared settings overrides their three bursts, so both meshes now
  // emit without end.
  ASSERT_EQ(run(fill + "pp.nb_bursts = 0; pp.mesh_nr = 1; generate_particles(pp);").outcome, "SUCCESS");
  ASSERT_EQ(run(fill + "pp.nb_bursts = 0; pp.mesh_nr = 2; generate_particles(pp);").outcome, "SUCCESS");
  EXPECT_NE(particles_of(0), std::vector<uint8_t>(16, 0));
  EXPECT_NE(particles_of(1), std::vector<uint8_t>(16, 0));
  // Mesh 0 stands for the whole object: the other parameters are left unset, and the signatures of
  // both parts are cleared.
  ASSERT_EQ(run("pp.mesh_nr = 0; generate_particles(pp);").outcome, "SUCCESS");
  for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(particles_of(k), std::vector<uint8_t>(16, 0));
  EXPECT_TRUE(particle_rows().empty());
}

}  // namespace
}  // namespace tavrin::script
