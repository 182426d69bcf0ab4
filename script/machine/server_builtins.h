// script/machine/server_builtins.h: the built-in bodies the server runs
// scripts with: the machine's own, and the families that reach the world
// (timers and the area's time so far; each family adds its bodies here).
//
// Threads: the table is built once, on first use, and only read after.
#pragma once
#include <cstdint>

#include "script/machine/run_pcode.h"

namespace tavrin::script {

const builtin_table& server_builtins();

void add_timer_builtins(builtin_table& table);

// Objects, areas, domains, the server's name and rezzing.
void add_object_world_builtins(builtin_table& table);
// Item lines, types and names, and giving items.
void add_item_builtins(builtin_table& table);
// The object's key-value store and the wearer's inventory data.
void add_storage_builtins(builtin_table& table);
// Balances, payments and land room.
void add_money_builtins(builtin_table& table);
// Weights, area types, the server's addresses, earthquakes, pushes, camera
// focus checks and invite codes.
void add_world_builtins(builtin_table& table);
// The weather of the object's domain.
void add_weather_builtins(builtin_table& table);
// Copies of the script's object.
void add_clone_builtins(builtin_table& table);
// Apps of worn objects on their wearers' home servers.
void add_app_builtins(builtin_table& table);
// Rays through the meshes of objects and avatars.
void add_ray_builtins(builtin_table& table);
// Avatars: online state, account fields, places, ranks, lookup by name,
// seats and vehicles, and the arms of worn objects.
void add_avatar_builtins(builtin_table& table);
// Seats, the seated avatar's camera and vehicles.
void add_seat_builtins(builtin_table& table);
// Chat lines, messages between scripts, menus and listening.
void add_chat_builtins(builtin_table& table);
// Sending avatars within this world or to another.
void add_teleport_builtins(builtin_table& table);
// Blockings of avatars by placed objects.
void add_blocking_builtins(builtin_table& table);
// Sounds played once or kept as an object's ambient sound, and the media
// player of an avatar's client.
void add_sound_builtins(builtin_table& table);
// Dressing and undressing avatars, their worn objects, and the interface
// parts a worn object blocks.
void add_wearing_builtins(builtin_table& table);
// Animations played on avatars and on the script's object, and the
// wearer's animation overrides.
void add_animation_builtins(builtin_table& table);
// Chess against the server, sudoku and the numbers game.
void add_game_builtins(builtin_table& table);
// The script's own outgoing TCP connection.
void add_tcp_builtins(builtin_table& table);

}  // namespace tavrin::script
