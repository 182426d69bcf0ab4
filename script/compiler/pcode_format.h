// script/compiler/pcode_format.h: the p-code encoding shared by the
// compiler and the script machine.
//
// Opcodes are one byte 0..254; 254 prefixes the extended built-in calls with
// a 16-bit index 0..66. Operands follow the opcode little-endian and
// unaligned; a jump displacement is a signed 16-bit value counted from the
// displacement's own first byte. This header holds only data: the opcode
// lists with their names, the operand layout and stack letters of the core
// instructions, the count-byte ranges, address words, the saved registers
// and the fields of the code image header.
#pragma once
#include <array>
#include <cstdint>

namespace tavrin::script {

// Operand layouts.
enum operand_layout : uint8_t {
  op_none,      // no operand
  // Signed, so its range is -128 to 127. P_CTE1 is its one user; values from -2 to 16 have opcodes
  // of their own and need no operand at all.
  op_i8,        // signed 8 bits
  // Reaches 0 to 255. An address or field offset of 256 or more needs the next wider form of the
  // same instruction, such as P_LOAD_GLOBAL2 in place of P_LOAD_GLOBAL1.
  op_u8,        // unsigned 8 bits (also the comparison masks)
  op_i16,       // signed 16 bits
  op_u16,       // unsigned 16 bits
  // Three bytes hold -8388608 to 8388607. A reader must extend the sign from bit 23 itself: the
  // stored value 0xFFFF38 stands for -200.
  op_i24,       // signed 24 bits
  // Reaches 16777215, the same range as the offset part of an address word.
  op_u24,       // unsigned 24 bits
  op_u32,       // 32 bits
  // Sixteen bits reach offsets 0 to 65535, which covers an image of max_image_block bytes.
  op_constant,  // unsigned 16 bits: offset of a constant in the image
  // With the opcode at 100 the displacement lies at 101, so a jump to 110 stores 9. A stored 2
  // lands on the instruction right after the jump, and negative values go backwards.
  op_jump,      // signed 16-bit displacement
  // Six bytes, the count first and the element size second.
  op_index,     // unsigned 24-bit element count, unsigned 24-bit element size
  // Eight bytes, the element size first and the count second, which is the reverse of op_index.
  op_expand,    // 32-bit element size, 32-bit count
  // The one layout here whose length depends on its own data: 2 + 4n + 2(n + 1) bytes, so n = 3
  // takes 2 + 12 + 8 = 22. There is one more displacement than there are values.
  op_switch,    // unsigned 16-bit n, n 32-bit values, n + 1 displacements
  // No row of the core list uses this layout; it is what core_row starts with. Whether a count
  // byte really follows is answered by find_count_byte_range.
  op_builtin,   // a built-in call: a count byte when its last arguments may be left out
};

// X(opcode, name, stack in, stack out, operand layout). Stack letters: `i`
// a value-stack cell, `a` an address-stack cell, in push order.
#define TAVRIN_CORE_OPCODES(X) \
  X(0, P_MIN_2, "", "i", op_none) \
  X(1, P_MIN_1, "", "i", op_none) \
  X(2, P_ZERO, "", "i", op_none) \
  X(3, P_ONE, "", "i", op_none) \
  X(4, P_TWO, "", "i", op_none) \
  X(5, P_3, "", "i", op_none) \
  X(6, P_4, "", "i", op_none) \
  X(7, P_5, "", "i", op_none) \
  X(8, P_6, "", "i", op_none) \
  X(9, P_7, "", "i", op_none) \
  X(10, P_8, "", "i", op_none) \
  X(11, P_9, "", "i", op_none) \
  X(12, P_10, "", "i", op_none) \
  X(13, P_11, "", "i", op_none) \
  X(14, P_12, "", "i", op_none) \
  X(15, P_13, "", "i", op_none) \
  X(16, P_14, "", "i", op_none) \
  X(17, P_15, "", "i", op_none) \
  X(18, P_16, "", "i", op_none) \
  X(19, P_CTE1, "", "i", op_i8) \
  X(20, P_CTE2, "", "i", op_i16) \
  X(21, P_CTE3, "", "i", op_i24) \
  X(22, P_CTE4, "", "i", op_u32) \
  X(23, PF_MIN_ONE, "", "i", op_none) \
  X(24, PF_ONE, "", "i", op_none) \
  X(25, PF_TWO, "", "i", op_none) \
  X(26, P_LOAD_CONST, "", "a", op_constant) \
  X(27, P_LOAD_GLOBAL1, "", "a", op_u8) \
  X(28, P_LOAD_GLOBAL2, "", "a", op_u16) \
  X(29, P_LOAD_LOCAL_I1, "", "a", op_u8) \
  X(30, P_LOAD_LOCAL_I2, "", "a", op_u16) \
  X(31, P_LOAD_LOCAL_I3, "", "a", op_u24) \
  X(32, P_LOAD_LOCAL_A1, "", "a", op_u8) \
  X(33, P_LOAD_LOCAL_A2, "", "a", op_u16) \
  X(34, P_VALUE_I1, "a", "i", op_none) \
  X(35, P_VALUE_I4, "a", "i", op_none) \
  X(36, P_VALUE_A4, "a", "a", op_none) \
  X(37, P_STORE_I1, "ai", "", op_none) \
  X(38, P_STORE_I4, "ai", "", op_none) \
  X(39, P_STORE_A4, "aa", "", op_none) \
  X(40, P_STORE_STRING, "aai", "", op_none) \
  X(41, P_STORE_BLOCK, "aai", "", op_none) \
  X(42, P_BTRUE, "i", "", op_jump) \
  X(43, P_BFALSE, "i", "", op_jump) \
  X(44, P_GOTO, "", "", op_jump) \
  X(45, P_CAND, "i", "", op_jump) \
  X(46, P_COR, "i", "", op_jump) \
  X(47, P_CMP_4, "ii", "i", op_u8) \
  X(48, P_CMP_STR, "aa", "i", op_u8) \
  X(49, P_SWITCH, "i", "", op_switch) \
  X(50, P_CALL, "", "", op_jump) \
  X(51, P_RETURN, "", "", op_none) \
  X(52, P_NOT_BOOL, "i", "i", op_none) \
  X(53, P_NEG4, "i", "i", op_none) \
  X(54, P_NOT4, "i", "i", op_none) \
  X(55, P_ADD4, "ii", "i", op_none) \
  X(56, P_SUB4, "ii", "i", op_none) \
  X(57, P_MUL4, "ii", "i", op_none) \
  X(58, P_DIV4, "ii", "i", op_none) \
  X(59, P_MOD4, "ii", "i", op_none) \
  X(60, P_BITAND4, "ii", "i", op_none) \
  X(61, P_BITOR4, "ii", "i", op_none) \
  X(62, P_BITXOR4, "ii", "i", op_none) \
  X(63, P_ASL4, "ii", "i", op_none) \
  X(64, P_ASR4, "ii", "i", op_none) \
  X(65, P_NEG_FLT4, "i", "i", op_none) \
  X(66, P_ADD_FLT4, "ii", "i", op_none) \
  X(67, P_SUB_FLT4, "ii", "i", op_none) \
  X(68, P_MUL_FLT4, "ii", "i", op_none) \
  X(69, P_DIV_FLT4, "ii", "i", op_none) \
  X(70, P_ADD4_TO, "ai", "", op_none) \
  X(71, P_SUB4_TO, "ai", "", op_none) \
  X(72, P_MUL4_TO, "ai", "", op_none) \
  X(73, P_DIV4_TO, "ai", "", op_none) \
  X(74, P_MOD4_TO, "ai", "", op_none) \
  X(75, P_BITAND4_TO, "ai", "", op_none) \
  X(76, P_BITOR4_TO, "ai", "", op_none) \
  X(77, P_BITXOR4_TO, "ai", "", op_none) \
  X(78, P_ASL4_TO, "ai", "", op_none) \
  X(79, P_ASR4_TO, "ai", "", op_none) \
  X(80, P_ADD_TO_FLT4, "ai", "", op_none) \
  X(81, P_SUB_TO_FLT4, "ai", "", op_none) \
  X(82, P_MUL_TO_FLT4, "ai", "", op_none) \
  X(83, P_DIV_TO_FLT4, "ai", "", op_none) \
  X(84, P_INC4, "a", "", op_none) \
  X(85, P_DEC4, "a", "", op_none) \
  X(86, P_DUP_ADDR, "a", "aa", op_none) \
  X(87, P_INDEX, "ai", "a", op_index) \
  X(88, P_ADD_OFFSET_1, "a", "a", op_u8) \
  X(89, P_ADD_OFFSET_2, "a", "a", op_u16) \
  X(90, P_ADD_OFFSET_3, "a", "a", op_u24) \
  X(91, P_STORE_FIELD_I1, "ai", "a", op_none) \
  X(92, P_STORE_FIELD_I4, "ai", "a", op_none) \
  X(93, P_STORE_FIELD_STRING, "aai", "a", op_none) \
  X(94, P_STORE_FIELD_BLOCK, "aai", "a", op_none) \
  X(95, P_EXPAND_UNC_AGGREGATE, "a", "", op_expand) \
  X(96, P_CLEAR, "ai", "", op_none) \
  X(97, P_ABORT, "", "", op_none) \
  X(98, P_ASSERT, "i", "", op_none) \
  X(254, P_EXTENDED_FUNCTION, "", "", op_u16) \

// X(opcode, name, language name): built-in slot = opcode - 99. Their stack
// letters follow from their declarations.
#define TAVRIN_BUILTIN_OPCODES(X) \
  X(99, P_CONCAT, "$concat") \
  X(100, P_SAY, "say") \
  X(101, P_ITOS, "itos") \
  X(102, P_FTOS, "ftos") \
  X(103, P_BTOS, "btos") \
  X(104, P_STOB, "stob") \
  X(105, P_STOI, "stoi") \
  X(106, P_STOF, "stof") \
  X(107, P_ITOF, "itof") \
  X(108, P_FTOI, "ftoi") \
  X(109, P_LEN, "len") \
  X(110, P_CHR, "chr") \
  X(111, P_ASC, "asc") \
  X(112, P_LEFT, "left") \
  X(113, P_RIGHT, "right") \
  X(114, P_MID, "mid") \
  X(115, P_POS, "pos") \
  X(116, P_DUP, "dup") \
  X(117, P_UPPER, "upper") \
  X(118, P_LOWER, "lower") \
  X(119, P_TRIM, "trim") \
  X(120, P_LTRIM, "ltrim") \
  X(121, P_RTRIM, "rtrim") \
  X(122, P_NOW_OBSOLETE, "$now") \
  X(123, P_WEEKDAY, "weekday") \
  X(124, P_ADD_SECONDS_OBSOLETE, "$add_seconds") \
  X(125, P_NB_DAYS_SINCE_1901, "nb_days_since_1901") \
  X(126, P_ABS, "abs") \
  X(127, P_MIN, "min") \
  X(128, P_MAX, "max") \
  X(129, P_RND, "rnd") \
  X(130, P_FRND, "frnd") \
  X(131, P_FABS, "fabs") \
  X(132, P_SIN, "sin") \
  X(133, P_COS, "cos") \
  X(134, P_SQRT, "sqrt") \
  X(135, P_TRUNC, "trunc") \
  X(136, P_ROUND, "round") \
  X(137, P_FMIN, "fmin") \
  X(138, P_FMAX, "fmax") \
  X(139, P_ATAN2, "atan2") \
  X(140, P_START_TIMER, "start_timer") \
  X(141, P_SET_MESH_ACTIVE, "set_mesh_active") \
  X(142, P_SET_MESH_POSITION, "set_mesh_position") \
  X(143, P_SET_MESH_ROTATION, "set_mesh_rotation") \
  X(144, P_SET_MESH_COLOR, "set_mesh_color") \
  X(145, P_SET_MESH_LIGHT_V1, "$ml") \
  X(146, P_SET_MESH_UV, "set_mesh_uv") \
  X(147, P_SET_MESH_TRANSPARENCY, "set_mesh_transparency") \
  X(148, P_AREA_TIME_OFFSET, "area_time_offset") \
  X(149, P_TOUCHED_AVATAR, "touched_avatar") \
  X(150, P_TOUCHED_MESH_NR, "touched_mesh_nr") \
  X(151, P_TOUCHED_WORLD_POSITION, "touched_world_position") \
  X(152, P_TOUCHED_MESH_POSITION, "touched_mesh_position") \
  X(153, P_AVATAR_ONLINE, "avatar_online") \
  X(154, P_AVATAR_NAME, "avatar_name") \
  X(155, P_AVATAR_RANK, "avatar_rank") \
  X(156, P_AVATAR_GENDER, "avatar_gender") \
  X(157, P_AVATAR_WORLD_POSITION, "avatar_world_position") \
  X(158, P_AVATAR_Z_ROTATION, "avatar_z_rotation") \
  X(159, P_SET_AVATAR_WORLD_POSITION, "set_avatar_world_position_and_angle") \
  X(160, P_SEND_MESSAGE, "send_message") \
  X(161, P_BROADCAST_MESSAGE, "broadcast_message") \
  X(162, P_START_ANIMATION, "start_animation") \
  X(163, P_STOP_ANIMATION, "stop_animation") \
  X(164, P_IS_ANIMATION_ACTIVE, "is_animation_active") \
  X(165, P_SIT, "sit") \
  X(166, P_UNSIT, "unsit") \
  X(167, P_IS_SITTING, "is_sitting") \
  X(168, P_OBJECT_WORLD_POSITION, "object_world_position") \
  X(169, P_DELETE_OBJECT, "delete_object") \
  X(170, P_OBJECT_ID, "object_id") \
  X(171, P_OBJECT_NAME_obsolete, "$on") \
  X(172, P_DOMAIN_NAME, "domain_name") \
  X(173, P_OBJECT_ROTATION, "object_rotation") \
  X(174, P_SET_OBJECT_WORLD_POSITION, "set_object_world_position") \
  X(175, P_SET_OBJECT_ROTATION, "set_object_rotation") \
  X(176, P_BEGIN_MOVE, "begin_move") \
  X(177, P_MOVE_JOB_OBSOLETE, "$bm") \
  X(178, P_END_MOVE, "end_move") \
  X(179, P_STOP_MOVE, "stop_move") \
  X(180, P_JOB_DURATION, "job_duration") \
  X(181, P_MOVE_JOB, "move_job") \
  X(182, P_CLICKING_AVATAR, "clicking_avatar") \
  X(183, P_CLICKED_AVATAR, "clicked_avatar") \
  X(184, P_COLLISION_AVATAR, "collision_avatar") \
  X(185, P_COLLISION_MESH_NR, "collision_mesh_nr") \
  X(186, P_COLLISION_NORMAL, "collision_normal") \
  X(187, P_GET_SITTER, "get_sitter") \
  X(188, P_SAME_KEY, "same_key") \
  X(189, P_OBJECT_OWNER_obsolete, "$oo") \
  X(190, P_OBJECT_NB_MESHES, "object_nb_meshes") \
  X(191, P_SET_LISTEN_RANGE, "set_listen_range") \
  X(192, P_SET_LISTEN_FILTER, "set_listen_filter") \
  X(193, P_COUNT_LINES, "count_lines") \
  X(194, P_READ_LINES, "read_line") \
  X(195, P_STORE, "store") \
  X(196, P_FETCH, "fetch") \
  X(197, P_BLOCK_AVATAR, "block_avatar") \
  X(198, P_AVATAR_BLOCK_OPTIONS, "avatar_block_options") \
  X(199, P_NEXT_AVATAR_BLOCKED, "next_avatar_blocked") \
  X(200, P_GENERATE_PARTICLES_obsolete, "$gp") \
  X(201, P_SET_MESH_LIGHT_V2, "set_mesh_light") \
  X(202, P_SET_MESH_GLOW, "set_mesh_glow") \
  X(203, P_SET_MESH_LIGHTNING, "set_mesh_lightning") \
  X(204, P_SET_AVATAR_RANK, "set_avatar_rank") \
  X(205, P_AVATAR_EXPERIENCE, "avatar_experience") \
  X(206, P_AVATAR_TIMEZONE, "avatar_timezone") \
  X(207, P_AVATAR_TITLE, "avatar_title") \
  X(208, P_DISPLAY_MENU, "$dm") \
  X(209, P_GIVE_INVENTORY, "give_inventory") \
  X(210, OBSOLETE_P_ITEM_NAME, "$item_name") \
  X(211, P_ITEM_TYPE, "item_type") \
  X(212, P_REZZ_OBJECT_RELATIVE, "rezz_object_relative") \
  X(213, P_REZZ_OBJECT_ABSOLUTE, "rezz_object_absolute") \
  X(214, P_PARENT_OBJECT_ID, "parent_object_id") \
  X(215, P_AVATAR_LANGUAGE, "avatar_language") \
  X(216, P_OBJECT_ACCESS, "object_access") \
  X(217, P_PLAY_SOUND, "play_sound") \
  X(218, P_START_AMBIANT_SOUND, "start_ambiant_sound") \
  X(219, P_STOP_AMBIANT_SOUND, "stop_ambiant_sound") \
  X(220, P_BLOCK_AVATAR_OPTIONS, "block_avatar_options") \
  X(221, P_SENDER_OBJECT_OWNER, "sender_object_owner") \
  X(222, P_NEXT_OBJECT_OF_AREA, "next_object_of_area") \
  X(223, P_NEXT_AVATAR, "next_avatar") \
  X(224, P_BLOCK_WORN_OBJECT, "block_worn_object") \
  X(225, P_IS_WORN, "is_worn") \
  X(226, P_UNWEAR_OBJECT0, "$uwo") \
  X(227, P_SAVE_DATA_IN_INVENTORY, "save_data_to_inventory") \
  X(228, P_LOAD_DATA_FROM_INVENTORY_obsolete, "$ldfi") \
  X(229, P_OBJECT_OWNER, "object_owner") \
  X(230, P_OBJECT_OWNER_DATE, "object_owner_date") \
  X(231, P_OBJECT_NAME, "object_name") \
  X(232, P_OVERRIDE_ANIMATION, "override_animation") \
  X(233, P_WEAR_OBJECT0, "$wo") \
  X(234, P_SET_OBJECT_NAME, "set_object_name") \
  X(235, P_GENERATE_PARTICLES_obsolete2, "$gp2") \
  X(236, P_END_MOVE2, "end_move2") \
  X(237, P_NB_QUEUED_MOVES, "nb_queued_moves") \
  X(238, P_SAY_TO, "say_to") \
  X(239, P_SET_MESH_TEXTURE, "set_mesh_texture") \
  X(240, P_MEDIA_PLAY, "media_play") \
  X(241, P_MEDIA_PAUSE, "media_pause") \
  X(242, P_MEDIA_SEEK, "media_seek") \
  X(243, P_MEDIA_VOLUME, "media_volume") \
  X(244, P_DISPLAY_MENU_MULTIPLE, "display_menu") \
  X(245, P_RESOLVE_ICONS, "resolve_icons") \
  X(246, P_COMPTE_EST_BON, "compte_est_bon") \
  X(247, P_GENERATE_PARTICLES, "generate_particles") \
  X(248, P_TCP_OPEN, "tcp_open") \
  X(249, P_TCP_CLOSE, "tcp_close") \
  X(250, P_TCP_SEND, "tcp_send") \
  X(251, P_IMAGE, "image") \
  X(252, P_DOMAIN_ID, "domain_id") \
  X(253, P_SERVER_NAME, "server_name") \

// X(index, name, language name): called as opcode 254 then the index;
// built-in slot = index + 156.
#define TAVRIN_EXTENDED_FUNCTIONS(X) \
  X(0, P_SUDOKU, "sudoku") \
  X(1, P_MONEY_BALANCE, "money_balance") \
  X(2, P_GIVE_ACTIVITY_MONEY, "give_activity_money") \
  X(3, P_GIVE_MONEY, "give_money") \
  X(4, P_ASK_MONEY_PAYMENT, "ask_money_payment") \
  X(5, P_SHOW_MONEY_DIALOG, "show_money_dialog") \
  X(6, P_AREA_BONUS, "area_bonus") \
  X(7, P_CHESS_RESET, "chess_reset") \
  X(8, P_CHESS_STATUS, "chess_status") \
  X(9, P_CHESS_COMPUTE, "chess_compute") \
  X(10, P_CHESS_PLAY, "chess_play") \
  X(11, P_AVATAR_ADULT, "avatar_adult") \
  X(12, P_IS_NULL_KEY, "is_null_key") \
  X(13, P_NAVIGATE, "navigate") \
  X(14, P_LOAD_DATA_FROM_INVENTORY, "load_data_from_inventory") \
  X(15, P_OBJECT_START_ANIMATION, "object_start_animation") \
  X(16, P_OBJECT_STOP_ANIMATION, "object_stop_animation") \
  X(17, P_OBJECT_IS_ANIMATION_ACTIVE, "object_is_animation_active") \
  X(18, P_REST_MOVE_DURATION, "rest_move_duration") \
  X(19, P_SERVER_UDP_PORT, "server_udp_port") \
  X(20, P_SERVER_TCP_PORT, "server_tcp_port") \
  X(21, P_WEAR_OBJECT, "wear_object") \
  X(22, P_WEAR_TEXTURE, "wear_texture") \
  X(23, P_UNWEAR_OBJECT, "unwear_object") \
  X(24, P_UNWEAR_TEXTURE, "unwear_texture") \
  X(25, P_WEAR_OVERRIDE_ANIMATION, "wear_override_animation") \
  X(26, P_WEAR_SHAPE, "wear_shape") \
  X(27, P_UNWEAR_SHAPE, "unwear_shape") \
  X(28, P_NEXT_WORN_OBJECT, "next_worn_object") \
  X(29, P_CV_OBSOLETE, "$cv") \
  X(30, P_SET_CAMERA_STABILITY, "set_camera_stability") \
  X(31, P_CONTROL_VEHICLE, "control_vehicle") \
  X(32, P_ITEM_NAME, "item_name") \
  X(33, P_TELEPORT_TO_TAVRIN, "teleport_to_tavrin") \
  X(34, P_COLLISION_FORCE, "collision_force") \
  X(35, P_COLLISION_OBJECT_ID, "collision_object_id") \
  X(36, P_GET_TAVRIN_ID, "get_tavrin_id") \
  X(37, P_SAME_TID, "same_tid") \
  X(38, P_TELEPORT_TO_TAVRIN2, "teleport_to_tavrin2") \
  X(39, P_SEND_MESSAGE_TO_TAVRIN, "send_message_to_tavrin") \
  X(40, P_BROADCAST_MESSAGE_TO_TAVRIN, "broadcast_message_to_tavrin") \
  X(41, P_DOMAIN_ADULT, "domain_adult") \
  X(42, P_SET_ARM_POWER, "set_arm_power") \
  X(43, P_SET_ARM_RANGE, "set_arm_range") \
  X(44, P_HAS_RANK, "has_rank") \
  X(45, P_AVATARS_ONLINE_COUNT, "avatars_online_count") \
  X(46, P_AVATAR_KEY, "avatar_key") \
  X(47, P_NOW, "now") \
  X(48, P_ADD_SECONDS, "add_seconds") \
  X(49, P_CAST_RAY, "cast_ray") \
  X(50, P_EARTHQUAKE, "earthquake") \
  X(51, P_CLONE_OBJECT, "clone_object") \
  X(52, P_REGISTER_APP, "register_app") \
  X(53, P_QUERY_APP, "query_app") \
  X(54, P_APPLY_IMPULSE, "apply_impulse") \
  X(55, P_OBJECT_WEIGHT, "object_weight") \
  X(56, P_AREA_WEIGHT_LIMIT, "area_weight_limit") \
  X(57, P_AREA_WEIGHT_ALLOCATED, "area_weight_allocated") \
  X(58, P_AREA_WEIGHT_AVAILABLE, "area_weight_available") \
  X(59, P_AREA_TYPE, "area_type") \
  X(60, P_APPLY_IMPULSE_TO_VEHICLE, "apply_impulse_to_vehicle") \
  X(61, P_GET_WEATHER, "get_weather") \
  X(62, P_SET_WEATHER, "set_weather") \
  X(63, P_CAMERA_FOCUS_CHECK, "camera_focus_check") \
  X(64, P_SERVER_IPV4, "server_ipv4") \
  X(65, P_SERVER_IPV6, "server_ipv6") \
  X(66, P_NEW_TELEPORT_INVITE_CODE, "new_teleport_invite_code") \

// The values come from the X lists, so the enumerators, name tables and core rows change together
// when a row does. The one-byte base type matches the encoding, and 255 is not assigned.
enum pcode : uint8_t {
// The trailing dots take whatever columns are left, because core rows have five columns and
// built-in rows three. X(47, P_CMP_4, ...) becomes P_CMP_4 = 47.
#define TAVRIN_OPCODE_ENUM(op, name, ...) name = op,
  // The core list ends with 254, so the enumerators run 0 to 98, 254, then 99 to 253. Each has an
  // explicit value, so this order has no effect.
  TAVRIN_CORE_OPCODES(TAVRIN_OPCODE_ENUM) TAVRIN_BUILTIN_OPCODES(TAVRIN_OPCODE_ENUM)
#undef TAVRIN_OPCODE_ENUM
};

// Numbering starts again at 0, so these values overlap the opcodes: P_SUDOKU and P_MIN_2 are both
// 0. A value from here means something only together with the prefix 254.
enum extended_function : uint16_t {
#define TAVRIN_EXTENDED_ENUM(index, name, language) name = index,
  TAVRIN_EXTENDED_FUNCTIONS(TAVRIN_EXTENDED_ENUM)
#undef TAVRIN_EXTENDED_ENUM
};

// Turns each row into +1, so a list expands to 0 +1 +1 and so on. The leading 0 at each use keeps
// the expression valid even for an empty list.
#define TAVRIN_COUNT_ONE(...) +1
// Opcodes 0 to 98 make 99 rows, and the prefix 254 makes the hundredth.
constexpr int core_opcode_count = 0 TAVRIN_CORE_OPCODES(TAVRIN_COUNT_ONE);
constexpr int builtin_opcode_count = 0 TAVRIN_BUILTIN_OPCODES(TAVRIN_COUNT_ONE);
constexpr int extended_function_count = 0 TAVRIN_EXTENDED_FUNCTIONS(TAVRIN_COUNT_ONE);
#undef TAVRIN_COUNT_ONE
// These counts notice a row added or dropped. They don't look at the numbers in the rows, so
// whoever edits a list must keep its numbers distinct and without gaps.
static_assert(core_opcode_count == 100, "opcodes 0..98 and 254");
static_assert(builtin_opcode_count == 155, "opcodes 99..253");
// Tables indexed by opcode have 255 entries for this reason: 100 + 155 covers 0 to 254.
static_assert(core_opcode_count + builtin_opcode_count == 255, "255 opcodes");
// The same 67 sizes extended_names, and 156 + 67 = 223 sizes builtin_language_names.
static_assert(extended_function_count == 67, "extended indexes 0..66");
// Pins both ends of the built-in range and the prefix. Shifting them would break the rule slot =
// opcode - 99 and the meaning of 254 in code already encoded.
static_assert(P_ASSERT == 98 && P_CONCAT == 99 && P_SERVER_NAME == 253 && P_EXTENDED_FUNCTION == 254);

// Subtracting this from an opcode gives the built-in slot: P_LEN is 109, so its slot is 10.
constexpr int first_builtin_opcode = 99;
// Adding an extended index gives the slot: P_NOW has index 47, so its slot is 203. The extended
// slots run from 156 to 222.
constexpr int first_extended_slot = 156;
// Slots 0 to 154 map to one-byte opcodes and 156 upward to extended calls. This one lies between
// them and belongs to no built-in, so loops over the slots must allow for it.
constexpr int placeholder_slot = 155;  // its opcode would be the prefix 254

// Names by opcode and by extended index.
constexpr std::array<const char*, 255> opcode_names = [] {
  // The braces set every pointer to null first. The entries are then assigned by number, so the
  // order of the rows in the lists doesn't matter here.
  std::array<const char*, 255> names{};
// #name gives the enumerator's spelling, such as "P_LEN", and not the name used in scripts, which
// is in builtin_language_names.
#define TAVRIN_OPCODE_NAME(op, name, ...) names[op] = #name;
  // Distinct numbers in 255 rows fill every entry from 0 to 254. A byte of 255 lies outside the
  // array and must be refused before it is used as an index.
  TAVRIN_CORE_OPCODES(TAVRIN_OPCODE_NAME) TAVRIN_BUILTIN_OPCODES(TAVRIN_OPCODE_NAME)
#undef TAVRIN_OPCODE_NAME
  return names;
}();
// Indexed by the extended index, not by the slot: "P_MONEY_BALANCE" is entry 1 here, while its
// name in the language is entry 157 of builtin_language_names.
constexpr std::array<const char*, 67> extended_names = [] {
  std::array<const char*, 67> names{};
#define TAVRIN_EXTENDED_NAME(index, name, language) names[index] = #name;
  TAVRIN_EXTENDED_FUNCTIONS(TAVRIN_EXTENDED_NAME)
#undef TAVRIN_EXTENDED_NAME
  return names;
}();
// The built-ins' names in the language, by slot (slot 155 has none).
constexpr std::array<const char*, 223> builtin_language_names = [] {
  // The highest one-byte built-in, 253, fills entry 154 and the first extended one fills entry
  // 156, so entry 155 stays null. Code that walks the table must test for null before it uses an
  // entry as text.
  std::array<const char*, 223> names{};
// The literals 99 and 156 repeat first_builtin_opcode and first_extended_slot and must change with
// them. P_NOW_OBSOLETE at 122 puts "$now" in entry 23.
#define TAVRIN_BUILTIN_LANGUAGE(op, name, language) names[op - 99] = language;
// The third column is already a string literal, so it is stored as it stands and not turned into
// text with #. P_NOW, index 47, puts "now" in entry 203.
#define TAVRIN_EXTENDED_LANGUAGE(index, name, language) names[index + 156] = language;
  TAVRIN_BUILTIN_OPCODES(TAVRIN_BUILTIN_LANGUAGE) TAVRIN_EXTENDED_FUNCTIONS(TAVRIN_EXTENDED_LANGUAGE)
#undef TAVRIN_BUILTIN_LANGUAGE
#undef TAVRIN_EXTENDED_LANGUAGE
  return names;
}();

// What a core instruction does to the two stacks, one letter for each cell. For P_STORE_STRING,
// "aai" means two cells leave the address stack and one leaves the value stack.
struct core_row {
  // An empty string differs from null: it marks a real core instruction that takes nothing, such
  // as P_GOTO.
  const char* stack_in = nullptr;  // null: not a core opcode
  // The net effect is this minus stack_in. P_DUP_ADDR goes from "a" to "aa" and leaves one address
  // cell more; P_INDEX goes from "ai" to "a" and leaves one value cell fewer.
  const char* stack_out = nullptr;
  // Opcodes without a core row keep this default, so a reader of the table sees 99 to 253 as
  // built-in calls without any row for them.
  operand_layout layout = op_builtin;
};
// Indexed by opcode. Row 254 is filled too, with empty stack letters and a 16-bit operand: it
// describes the prefix alone, and the stack effect of an extended call has to come from the
// function its index names.
constexpr std::array<core_row, 255> core_rows = [] {
  std::array<core_row, 255> rows{};
// The row is filled by position, so the order of the members of core_row must stay the same as the
// last three columns of the list.
#define TAVRIN_CORE_ROW(op, name, in, out, layout) rows[op] = core_row{in, out, layout};
  TAVRIN_CORE_OPCODES(TAVRIN_CORE_ROW)
#undef TAVRIN_CORE_ROW
  return rows;
}();

// Count byte: low four bits the value arguments passed, high four bits the
// address arguments. Each mask has bit k set when a count of k is allowed.
struct count_byte_range {
  // All extended functions have P_EXTENDED_FUNCTION here, so for them the row is identified by
  // this field together with the next.
  uint8_t opcode;
  int16_t extended_index;  // -1 for a one-byte opcode
  // A mask and not a pair of limits, because an allowed set can have a hole: P_UNWEAR_OBJECT takes
  // 0 or 2 address arguments but not 1. Only bits 0 to 15 can matter, since half a count byte
  // holds no more.
  uint32_t value_counts;
  uint32_t address_counts;
};
// Sets bits low to high, both included. For counts(2, 8) the first part is 0x1FF and the second
// removes bits 0 and 1, which leaves 0x1FC. counts(0, 0) is 1, meaning that only a count of zero
// is allowed, whereas a mask of 0 would allow nothing.
constexpr uint32_t counts(int low, int high) { return ((1u << (high + 1)) - 1) & ~((1u << low) - 1); }
// The size must equal the number of rows. Too small doesn't compile; too large adds zeroed rows,
// which would match opcode 0 in find_count_byte_range. The two masks of a row are independent, so
// each allowed value count goes with each allowed address count.
constexpr std::array<count_byte_range, 30> count_byte_ranges = {{
  {P_ITOS, -1, counts(1, 2), counts(0, 1)},
  {P_FTOS, -1, counts(1, 3), counts(0, 0)},
  {P_BTOS, -1, counts(1, 2), counts(0, 0)},
  {P_CHR, -1, counts(1, 16), counts(0, 0)},
  {P_ASC, -1, counts(0, 1), counts(1, 1)},
  {P_MID, -1, counts(1, 2), counts(1, 1)},
  {P_MIN, -1, counts(2, 8), counts(0, 0)},
  {P_MAX, -1, counts(2, 8), counts(0, 0)},
  {P_FMIN, -1, counts(2, 8), counts(0, 0)},
  {P_FMAX, -1, counts(2, 8), counts(0, 0)},
  {P_SET_MESH_UV, -1, counts(2, 7), counts(0, 0)},
  {P_MOVE_JOB, -1, counts(0, 3), counts(0, 0)},
  {P_SET_MESH_LIGHT_V2, -1, counts(4, 5), counts(0, 0)},
  {P_REZZ_OBJECT_RELATIVE, -1, counts(0, 0), counts(1, 3)},
  {P_REZZ_OBJECT_ABSOLUTE, -1, counts(0, 0), counts(1, 3)},
  {P_PLAY_SOUND, -1, counts(0, 2), counts(1, 1)},
  {P_START_AMBIANT_SOUND, -1, counts(0, 2), counts(1, 1)},
  {P_OBJECT_OWNER, -1, counts(0, 1), counts(0, 0)},
  {P_OBJECT_OWNER_DATE, -1, counts(0, 1), counts(0, 0)},
  {P_OBJECT_NAME, -1, counts(0, 1), counts(0, 0)},
  {P_DISPLAY_MENU_MULTIPLE, -1, counts(0, 0), counts(2, 11)},
  {P_EXTENDED_FUNCTION, P_LOAD_DATA_FROM_INVENTORY, counts(0, 1), counts(1, 1)},
  {P_EXTENDED_FUNCTION, P_ITEM_NAME, counts(0, 1), counts(1, 1)},
  {P_EXTENDED_FUNCTION, P_WEAR_OBJECT, counts(0, 1), counts(2, 2)},
  {P_EXTENDED_FUNCTION, P_WEAR_TEXTURE, counts(0, 1), counts(2, 2)},
  {P_EXTENDED_FUNCTION, P_WEAR_SHAPE, counts(0, 1), counts(2, 2)},
  {P_EXTENDED_FUNCTION, P_TELEPORT_TO_TAVRIN2, counts(0, 1), counts(2, 2)},
  {P_EXTENDED_FUNCTION, P_UNWEAR_OBJECT, counts(0, 0), counts(0, 0) | counts(2, 2)},
  {P_EXTENDED_FUNCTION, P_UNWEAR_TEXTURE, counts(0, 2), counts(2, 2)},
  {P_EXTENDED_FUNCTION, P_WEAR_OVERRIDE_ANIMATION, counts(1, 2), counts(2, 2)},
}};

// The count-byte range of a call, or null when the call takes no count byte.
constexpr const count_byte_range* find_count_byte_range(uint8_t opcode, int extended_index) {
  // The rows have static storage, so the returned pointer stays valid for the whole run. No opcode
  // and index pair occurs twice, so the order of the rows doesn't affect the result.
  for (const count_byte_range& r : count_byte_ranges) {
    // The index counts only behind the prefix; for a one-byte opcode the argument is ignored and
    // may be anything. P_EXTENDED_FUNCTION with index 47, P_NOW, matches no row.
    if (r.opcode == opcode && (opcode != P_EXTENDED_FUNCTION || r.extended_index == extended_index)) return &r;
  }
  // Null is an ordinary answer: the next instruction then follows the opcode, or the extended
  // index, directly. Reading a count byte here would put every later instruction out of step.
  return nullptr;
}
// Tests the whole count byte, so a caller needs no masking of its own. Both halves are at most 15,
// which keeps the shifts within the 32 bits of the masks.
constexpr bool count_byte_allowed(const count_byte_range& r, uint8_t count) {
  // For P_ITOS the masks are 6 and 3. Byte 0x12 means 2 values and 1 address: bit 2 of 6 and bit 1
  // of 3 are set, so it is allowed. Byte 0x10 has no value argument, bit 0 of 6 is clear, and it
  // is refused.
  return (r.value_counts >> (count & 15) & 1) && (r.address_counts >> (count >> 4) & 1);
}

// address_word: segment number in the top 8 bits, offset in the low 24.
enum segment : uint32_t { segment_code = 0, segment_bss = 1, segment_state = 2, segment_params = 3 };
// Segment 2 with offset 0x10 gives 0x02000010. The mask keeps a large offset from changing the
// segment number, but such an offset wraps, so callers must keep it below 16777216.
constexpr uint32_t address_word(uint32_t segment_number, uint32_t offset) { return segment_number << 24 | (offset & 0xFFFFFF); }
// The shift is unsigned and leaves 0 to 255, though only 0 to 3 are named segments; a word from
// elsewhere may need a range test.
constexpr uint32_t address_segment(uint32_t word) { return word >> 24; }
constexpr uint32_t address_offset(uint32_t word) { return word & 0xFFFFFF; }

// saved_registers: the first 16 bytes of the state block (u32 each).
constexpr uint32_t register_pc = 0;
// These are byte offsets into the state block, not register numbers, so they go up in steps of 4.
constexpr uint32_t register_value_height = 4;
constexpr uint32_t register_return_height = 8;
constexpr uint32_t register_address_height = 12;
// Four registers of 4 bytes each. The rest of the state block begins after them, so a new register
// would move everything behind it.
constexpr uint32_t saved_registers_size = 16;

// The code image header: 12 u32 fields, then the event entry table of u16.
constexpr uint32_t header_format = 0;
// Header offsets are in bytes as well: the field with number k lies at 4k.
constexpr uint32_t header_code_size = 4;
constexpr uint32_t header_bss_size = 8;
constexpr uint32_t header_state_size = 12;
constexpr uint32_t header_param_block_size = 16;
// The three stacks come in the order value, return, address, both here and in the cell counts. A
// stack's cell count lies 12 bytes after its offset: 20 and 32, 24 and 36, 28 and 40.
constexpr uint32_t header_value_stack_offset = 20;
constexpr uint32_t header_return_stack_offset = 24;
constexpr uint32_t header_address_stack_offset = 28;
// Counted in cells, not bytes, unlike the offset fields before it.
constexpr uint32_t header_value_stack_cells = 32;
constexpr uint32_t header_return_stack_cells = 36;
constexpr uint32_t header_address_stack_cells = 40;
// The last of the twelve fields; it ends at byte 48, where the event table begins.
constexpr uint32_t header_event_entries = 44;
constexpr uint32_t image_header_size = 48;
constexpr uint32_t image_format = 1;
// Equal to image_header_size because the table follows the header directly, but written as its own
// literal, so a longer header means changing both. Entry k of the table lies at 48 + 2k.
constexpr uint32_t event_table_offset = 48;

// Limits of the blocks of a running script.
constexpr uint32_t max_image_block = 65536;   // code, globals, parameters, and their sum
// Sixteen times max_image_block, and still well within the 24-bit offset of an address word.
// Locals can therefore lie beyond 65535, which is why they have a 24-bit load while globals stop
// at 16 bits.
constexpr uint32_t max_state_size = 1048576;  // registers, locals and two stacks

// Results of a run: X(code, name).
#define TAVRIN_RUNTIME_RESULTS(X) \
  X(0, SUCCESS) \
  X(1, E_ARRAY_INDEX_OUT_OF_RANGE) \
  X(2, E_DIVISION_BY_ZERO) \
  X(3, E_ASSERT_FAILED) \
  X(4, E_ABORT_FAILED) \
  X(5, E_STRING_TOO_LONG) \
  X(6, E_BAD_ARGUMENT) \
  X(7, E_OVERFLOW) \
  X(8, E_MISSING_END_MOVE) \
  X(9, E_BAD_SEQUENCE) \
  X(10, E_ONLY_IN_EVENT_TOUCH) \
  X(11, E_ONLY_IN_EVENT_CLICK_AVATAR) \
  X(12, E_ONLY_IN_EVENT_COLLISION) \
  X(13, E_NOT_ALLOWED_IN_THIS_EVENT) \
  X(14, E_ALLOWED_ONLY_FOR_WORN_OBJECT) \
  X(15, E_TIME_SLICE_EXHAUSTED) \
  X(16, E_INTERN_ERROR) \
  X(17, E_WAITING_FOR_CLOTHES) \
  X(18, E_NO_ACCESS_RIGHTS)

// Zero is success and the other codes are positive, so a plain test against 0 tells whether a run
// failed.
enum runtime_error_code : int32_t {
#define TAVRIN_RESULT_ENUM(code, name) name = code,
  TAVRIN_RUNTIME_RESULTS(TAVRIN_RESULT_ENUM)
#undef TAVRIN_RESULT_ENUM
};
// Codes 0 to 18. Written by hand, so it must grow with the list: extra rows would not fit the name
// array and would stop the compilation.
constexpr int runtime_result_count = 19;
// Filled by position, unlike the opcode names, which are assigned by number. The rows must
// therefore stay in code order without gaps, or a code would show another result's name.
constexpr std::array<const char*, runtime_result_count> runtime_result_names = {
#define TAVRIN_RESULT_NAME(code, name) #name,
    TAVRIN_RUNTIME_RESULTS(TAVRIN_RESULT_NAME)
#undef TAVRIN_RESULT_NAME
};

// Comparison masks.
constexpr uint8_t compare_less = 1, compare_equal = 2, compare_greater = 4, compare_float = 0x80;

}  // namespace tavrin::script
