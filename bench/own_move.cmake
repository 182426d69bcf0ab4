# bench_own_move: one step of the own avatar's movement in a crowd of 50
# avatars and 2,000 nearby object triangles, beside Bullet's
# convexSweepTest making the same sweep (libbullet-dev, a test package).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
tavrin_add_bench(bench_own_move LIBS tavrin_scene_movement PkgConfig::BULLET)
