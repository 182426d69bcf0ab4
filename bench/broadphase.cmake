# bench_broadphase: 10,000 static object boxes over 9 areas and 50 moving
# avatar boxes (one flagged) for 1,000 steps, beside Bullet's btAxisSweep3
# with its pair cache fed the same boxes (libbullet-dev, a test package).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
tavrin_add_bench(bench_broadphase LIBS tavrin_scene_collision PkgConfig::BULLET)
