# bench_vehicle_step: one step of a four-wheeled vehicle driving over 2,048
# terrain triangles among 20 avatars, beside Bullet's convexSweepTest doing
# the body and wheel sweeps of the same step (libbullet-dev, a test package).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
tavrin_add_bench(bench_vehicle_step LIBS tavrin_scene_movement PkgConfig::BULLET)
