// script/compiler/builtin_list.h: the built-in functions by slot, as data.
//
// X(slot, name, result type, required arguments (-1: all), parameters) where
// the parameters are written "mode type name, ..." in the type syntax of
// scripts (mode "out", "ref" or nothing). The slot is the identity of a
// built-in towards the script machine: keep the order.
#pragma once

// Lists the script built-ins once, for use by any code that defines a five-argument macro and
// passes it as X. Each row expands to one use of that macro, so tables made from the list share
// its order. Types and parameters are plain strings: the commas inside the quotes do not split
// macro arguments, and a misspelt type passes the C++ compiler unnoticed. The required count lets
// trailing arguments be left out: itos needs its value but not width or filler, and move_job, with
// 0, can be called with nothing. Names starting with a dollar sign hold slots of their own, as
// $now at 23 and now at 203.
#define TAVRIN_BUILTINS(X) \
  X(0, "$concat", "string", -1, "string left, string right") \
  X(1, "say", "void", -1, "string value") \
  X(2, "itos", "string", 1, "int value, int width, string filler") \
  X(3, "ftos", "string", 1, "float value, int width, int decimals") \
  X(4, "btos", "string", 1, "bool value, int width") \
  X(5, "stob", "bool", -1, "string str") \
  X(6, "stoi", "int", -1, "string str") \
  X(7, "stof", "float", -1, "string str") \
  X(8, "itof", "float", -1, "int value") \
  X(9, "ftoi", "int", -1, "float value") \
  X(10, "len", "int", -1, "string value") \
  X(11, "chr", "string", 1, "int c1, int c2, int c3, int c4, int c5, int c6, int c7, int c8, int c9, int c10, int c11, int c12, int c13, int c14, int c15, int c16") \
  X(12, "asc", "int", 1, "string value, int index") \
  X(13, "left", "string", -1, "string value, int count") \
  X(14, "right", "string", -1, "string value, int count") \
  X(15, "mid", "string", 2, "string value, int index, int count") \
  X(16, "pos", "int", -1, "string phrase, string word") \
  X(17, "dup", "string", -1, "string value, int count") \
  X(18, "upper", "string", -1, "string value") \
  X(19, "lower", "string", -1, "string value") \
  X(20, "trim", "string", -1, "string value") \
  X(21, "ltrim", "string", -1, "string value") \
  X(22, "rtrim", "string", -1, "string value") \
  X(23, "$now", "$date_time", -1, "") \
  X(24, "weekday", "int", -1, "date_time date") \
  X(25, "$add_seconds", "$date_time", -1, "$date_time date, int seconds") \
  X(26, "nb_days_since_1901", "int", -1, "date_time date") \
  X(27, "abs", "int", -1, "int value") \
  X(28, "min", "int", 2, "int a, int b, int c, int d, int e, int f, int g, int h") \
  X(29, "max", "int", 2, "int a, int b, int c, int d, int e, int f, int g, int h") \
  X(30, "rnd", "int", -1, "int a, int b") \
  X(31, "frnd", "float", -1, "") \
  X(32, "fabs", "float", -1, "float value") \
  X(33, "sin", "float", -1, "float angle") \
  X(34, "cos", "float", -1, "float angle") \
  X(35, "sqrt", "float", -1, "float value") \
  X(36, "trunc", "float", -1, "float value") \
  X(37, "round", "float", -1, "float value") \
  X(38, "fmin", "float", 2, "float a, float b, float c, float d, float e, float f, float g, float h") \
  X(39, "fmax", "float", 2, "float a, float b, float c, float d, float e, float f, float g, float h") \
  X(40, "atan2", "float", -1, "float y, float x") \
  X(41, "start_timer", "void", -1, "int nr, float seconds") \
  X(42, "set_mesh_active", "void", -1, "int mesh_nr, bool enable") \
  X(43, "set_mesh_position", "void", -1, "int mesh_nr, vector position") \
  X(44, "set_mesh_rotation", "void", -1, "int mesh_nr, vector rotation") \
  X(45, "set_mesh_color", "void", -1, "int mesh_nr, int color") \
  X(46, "$ml", "void", -1, "int mesh_nr, int color, float attenuation, float range") \
  X(47, "set_mesh_uv", "void", 2, "int mesh_nr, int mode, float u, float v, bool ping_pong, bool one_shot, bool perlin") \
  X(48, "set_mesh_transparency", "void", -1, "int mesh_nr, float transparency") \
  X(49, "area_time_offset", "int", -1, "") \
  X(50, "touched_avatar", "key", -1, "") \
  X(51, "touched_mesh_nr", "int", -1, "") \
  X(52, "touched_world_position", "world_position", -1, "") \
  X(53, "touched_mesh_position", "vector", -1, "") \
  X(54, "avatar_online", "bool", -1, "key k") \
  X(55, "avatar_name", "string", -1, "key k") \
  X(56, "avatar_rank", "int", -1, "key k") \
  X(57, "avatar_gender", "int", -1, "key k") \
  X(58, "avatar_world_position", "world_position", -1, "key k") \
  X(59, "avatar_z_rotation", "int", -1, "key k") \
  X(60, "set_avatar_world_position_and_angle", "void", -1, "key k, world_position position, int angle") \
  X(61, "send_message", "void", -1, "int object_id, string message") \
  X(62, "broadcast_message", "void", -1, "string script_name, string message") \
  X(63, "start_animation", "void", -1, "string animation, key avatar") \
  X(64, "stop_animation", "void", -1, "string animation, key avatar") \
  X(65, "is_animation_active", "bool", -1, "string animation, key avatar") \
  X(66, "sit", "bool", -1, "int mesh_nr, vector position, vector rotation, key avatar") \
  X(67, "unsit", "void", -1, "key avatar") \
  X(68, "is_sitting", "bool", -1, "key avatar") \
  X(69, "object_world_position", "world_position", -1, "int object_id") \
  X(70, "delete_object", "void", -1, "") \
  X(71, "object_id", "int", -1, "") \
  X(72, "$on", "string", -1, "") \
  X(73, "domain_name", "string", -1, "") \
  X(74, "object_rotation", "vector", -1, "int object_id") \
  X(75, "set_object_world_position", "int", -1, "int object_id, world_position position") \
  X(76, "set_object_rotation", "void", -1, "int object_id, vector rotation") \
  X(77, "begin_move", "void", -1, "") \
  X(78, "$bm", "void", -1, "") \
  X(79, "end_move", "void", -1, "") \
  X(80, "stop_move", "void", -1, "") \
  X(81, "job_duration", "void", -1, "int duration") \
  X(82, "move_job", "void", 0, "bool repeating, bool sync, int sync_delay") \
  X(83, "clicking_avatar", "key", -1, "") \
  X(84, "clicked_avatar", "key", -1, "") \
  X(85, "collision_avatar", "key", -1, "") \
  X(86, "collision_mesh_nr", "int", -1, "") \
  X(87, "collision_normal", "vector", -1, "") \
  X(88, "get_sitter", "bool", -1, "out sitter sitter") \
  X(89, "same_key", "bool", -1, "key k1, key k2") \
  X(90, "$oo", "key", -1, "") \
  X(91, "object_nb_meshes", "int", -1, "") \
  X(92, "set_listen_range", "void", -1, "float range") \
  X(93, "set_listen_filter", "void", -1, "string filter") \
  X(94, "count_lines", "int", -1, "string item") \
  X(95, "read_line", "string", -1, "string item, int line") \
  X(96, "store", "void", -1, "string index, string value") \
  X(97, "fetch", "string", -1, "string index") \
  X(98, "block_avatar", "void", -1, "key avatar, int options, space space") \
  X(99, "avatar_block_options", "int", -1, "key avatar") \
  X(100, "next_avatar_blocked", "key", -1, "key avatar") \
  X(101, "$gp", "void", -1, "particule_parameters parameters") \
  X(102, "set_mesh_light", "void", 4, "int mesh_nr, int color, float attenuation, float range, int cone") \
  X(103, "set_mesh_glow", "void", -1, "int mesh_nr, int color") \
  X(104, "set_mesh_lightning", "void", -1, "int mesh_nr, bool ambiant, bool sunlight") \
  X(105, "set_avatar_rank", "void", -1, "key k, int rank") \
  X(106, "avatar_experience", "int", -1, "key k") \
  X(107, "avatar_timezone", "int", -1, "key k") \
  X(108, "avatar_title", "string", -1, "key k") \
  X(109, "$dm", "void", -1, "key avatar, string menu") \
  X(110, "give_inventory", "void", -1, "string item_name") \
  X(111, "$item_name", "string", -1, "string previous_name") \
  X(112, "item_type", "string", -1, "string item_name") \
  X(113, "rezz_object_relative", "int", 1, "string item_name, vector position, vector rotation") \
  X(114, "rezz_object_absolute", "int", 2, "string item_name, world_position position, vector rotation") \
  X(115, "parent_object_id", "int", -1, "") \
  X(116, "avatar_language", "int", -1, "key k") \
  X(117, "object_access", "int", -1, "") \
  X(118, "play_sound", "void", 1, "string item_name, float volume, float radius") \
  X(119, "start_ambiant_sound", "void", 1, "string item_name, float volume, float radius") \
  X(120, "stop_ambiant_sound", "void", -1, "") \
  X(121, "block_avatar_options", "void", -1, "key avatar, int options, space space") \
  X(122, "sender_object_owner", "key", -1, "") \
  X(123, "next_object_of_area", "int", -1, "int area_x, int area_y, ref int snr") \
  X(124, "next_avatar", "key", -1, "ref int snr") \
  X(125, "block_worn_object", "void", -1, "blocking_parameters parameters") \
  X(126, "is_worn", "bool", -1, "") \
  X(127, "$uwo", "void", -1, "") \
  X(128, "save_data_to_inventory", "void", -1, "string index, string value") \
  X(129, "$ldfi", "void", -1, "string index") \
  X(130, "object_owner", "key", 0, "int object_id") \
  X(131, "object_owner_date", "string", 0, "int object_id") \
  X(132, "object_name", "string", 0, "int object_id") \
  X(133, "override_animation", "void", -1, "int typ, string animation") \
  X(134, "$wo", "void", -1, "key avatar, string item_name") \
  X(135, "set_object_name", "void", -1, "string name") \
  X(136, "$gp2", "void", -1, "particule_parameters parameters") \
  X(137, "end_move2", "int", -1, "") \
  X(138, "nb_queued_moves", "int", -1, "") \
  X(139, "say_to", "void", -1, "key avatar, string value") \
  X(140, "set_mesh_texture", "void", -1, "int mesh_nr, string texture") \
  X(141, "media_play", "void", -1, "key avatar, string url") \
  X(142, "media_pause", "void", -1, "key avatar, bool on") \
  X(143, "media_seek", "void", -1, "key avatar, int mode, float seconds") \
  X(144, "media_volume", "void", -1, "key avatar, float volume") \
  X(145, "display_menu", "void", 2, "key avatar, string menu, string menu2, string menu3, string menu4, string menu5, string menu6, string menu7, string menu8, string menu9, string menu10") \
  X(146, "resolve_icons", "string", -1, "string value") \
  X(147, "compte_est_bon", "void", -1, "int[6] numbers, int target, out int nearest_target, out string nearest_solution") \
  X(148, "generate_particles", "void", -1, "particule_parameters parameters") \
  X(149, "tcp_open", "void", -1, "string ip, int port") \
  X(150, "tcp_close", "void", -1, "") \
  X(151, "tcp_send", "void", -1, "string message") \
  X(152, "image", "string", -1, "string item_name") \
  X(153, "domain_id", "int", -1, "") \
  X(154, "server_name", "string", -1, "") \
  X(155, "$PH", "void", -1, "") \
  X(156, "sudoku", "void", -1, "out string grid, out string solution, int nb_clues") \
  X(157, "money_balance", "string", -1, "key avatar") \
  X(158, "give_activity_money", "int", -1, "key beneficiary") \
  X(159, "give_money", "int", -1, "key beneficiary, int amount, string comment") \
  X(160, "ask_money_payment", "void", -1, "key customer, int amount, string comment") \
  X(161, "show_money_dialog", "void", -1, "key avatar") \
  X(162, "area_bonus", "int", -1, "int amount") \
  X(163, "chess_reset", "string", -1, "") \
  X(164, "chess_status", "int", -1, "") \
  X(165, "chess_compute", "int", -1, "int level, out string move") \
  X(166, "chess_play", "int", -1, "string move, out string message, out string moves, out int mtype, out int info") \
  X(167, "avatar_adult", "int", -1, "key k") \
  X(168, "is_null_key", "bool", -1, "key k") \
  X(169, "navigate", "string", -1, "string index, int direction") \
  X(170, "load_data_from_inventory", "void", 1, "string index, int direction") \
  X(171, "object_start_animation", "void", -1, "string animation") \
  X(172, "object_stop_animation", "void", -1, "string animation") \
  X(173, "object_is_animation_active", "bool", -1, "string animation") \
  X(174, "rest_move_duration", "float", -1, "") \
  X(175, "server_udp_port", "int", -1, "") \
  X(176, "server_tcp_port", "int", -1, "") \
  X(177, "wear_object", "void", 2, "key avatar, string item_name, bool permanent") \
  X(178, "wear_texture", "void", 2, "key avatar, string item_name, bool permanent") \
  X(179, "unwear_object", "void", 0, "key avatar, string item_name") \
  X(180, "unwear_texture", "void", 2, "key avatar, string item_name, int body_part, int layer") \
  X(181, "wear_override_animation", "void", 3, "key avatar, int typ, string item_name, bool permanent") \
  X(182, "wear_shape", "void", 2, "key avatar, string item_name, bool permanent") \
  X(183, "unwear_shape", "void", -1, "key avatar, string item_name") \
  X(184, "next_worn_object", "string", -1, "key avatar, ref int snr") \
  X(185, "$cv", "void", -1, "vehicle_parameters p, key avatar") \
  X(186, "set_camera_stability", "void", -1, "int stability, key avatar") \
  X(187, "control_vehicle", "void", -1, "vehicle_parameters p, key avatar") \
  X(188, "item_name", "string", 1, "string previous_name, int step") \
  X(189, "teleport_to_tavrin", "void", -1, "key k, string url") \
  X(190, "collision_force", "float", -1, "") \
  X(191, "collision_object_id", "int", -1, "") \
  X(192, "get_tavrin_id", "tid", -1, "") \
  X(193, "same_tid", "bool", -1, "tid a, tid b") \
  X(194, "teleport_to_tavrin2", "void", 2, "key k, tid tavrin, int domain") \
  X(195, "send_message_to_tavrin", "void", -1, "tid tavrin, int object_id, string message") \
  X(196, "broadcast_message_to_tavrin", "void", -1, "tid tavrin, string script_name, string message") \
  X(197, "domain_adult", "bool", -1, "") \
  X(198, "set_arm_power", "void", -1, "int power") \
  X(199, "set_arm_range", "void", -1, "float distance") \
  X(200, "has_rank", "bool", -1, "key avatar") \
  X(201, "avatars_online_count", "int", -1, "") \
  X(202, "avatar_key", "key", -1, "string name") \
  X(203, "now", "date_time", -1, "") \
  X(204, "add_seconds", "date_time", -1, "date_time date, int seconds") \
  X(205, "cast_ray", "bool", -1, "ref ray_casting ray_casting") \
  X(206, "earthquake", "void", -1, "int intensity, float duration") \
  X(207, "clone_object", "int", -1, "bool active") \
  X(208, "register_app", "void", -1, "string app, int status, $k20 friends") \
  X(209, "query_app", "void", -1, "string app, key user") \
  X(210, "apply_impulse", "int", -1, "key avatar, vector impulse") \
  X(211, "object_weight", "int", -1, "int object_id") \
  X(212, "area_weight_limit", "int", -1, "int x, int y") \
  X(213, "area_weight_allocated", "int", -1, "int x, int y") \
  X(214, "area_weight_available", "int", -1, "int x, int y") \
  X(215, "area_type", "int", -1, "int x, int y") \
  X(216, "apply_impulse_to_vehicle", "void", -1, "int object_id, vector impulse, vector position") \
  X(217, "get_weather", "void", -1, "out weather w") \
  X(218, "set_weather", "void", -1, "weather w") \
  X(219, "camera_focus_check", "void", -1, "key avatar, int bone") \
  X(220, "server_ipv4", "string", -1, "") \
  X(221, "server_ipv6", "string", -1, "") \
  X(222, "new_teleport_invite_code", "int", -1, "") \

// Slots run from 0 to 222 without gaps, which makes 223. The number is written by hand, so a new
// built-in goes at the end with slot 223 and this becomes 224; inserting a row in the middle would
// shift the identities of those after it. The last row also ends in a backslash, so the blank line
// above is what closes the macro: without it this declaration would become part of the list. For
// the same reason a line comment cannot be put between the rows, since the joined lines would make
// it swallow all the rows that follow.
constexpr int builtin_count = 223;
