// script/compiler/event_list.h: the events by number, as data.
//
// X(number, name, parameter types) where the types are written in the type
// syntax of scripts, all of mode in. The number is the one of the event
// queues and of the entry table of a code image.
#pragma once

#define TAVRIN_EVENTS(X) \
  X(0, "START", "") \
  X(1, "TIMER", "int") \
  X(2, "TOUCH", "") \
  X(3, "SERVER_RESTART", "") \
  X(4, "MESSAGE_RECEIVED", "int, string") \
  X(5, "CLICK_AVATAR", "") \
  X(6, "COLLISION", "") \
  X(7, "LISTEN", "key, string") \
  X(8, "MENU_SELECTED", "key, int") \
  X(9, "INVENTORY_DATA_ARRIVED", "string, string") \
  X(10, "TCP_RECEIVED", "string") \
  X(11, "TCP_DISCONNECTED", "") \
  X(12, "IMAGE_DROPPED", "") \
  X(13, "MONEY_RECEIVED", "key, int, string") \
  X(14, "CHILD_DIED", "int") \
  X(15, "DETACHED", "key, string") \
  X(16, "VEHICLE_CHANGED", "vehicle_change") \
  X(17, "ITEMS_CHANGED", "") \
  X(18, "COLLISION_VEHICLE_AVATAR", "") \
  X(19, "COLLISION_VEHICLE_VEHICLE", "") \
  X(20, "OWNER_LOGIN", "bool") \
  X(21, "AVATAR_UNSITS", "key") \
  X(22, "COLLISION_VEHICLE_OBJECT", "") \
  X(23, "TAVRIN_MESSAGE_RECEIVED", "tid, int, string") \
  X(24, "SHOT", "key, int") \
  X(25, "DAMAGE", "key, int") \
  X(26, "APP_RESPONSE", "string, key, tid, int") \
  X(27, "APP_FRIEND", "string, key, bool") \
  X(28, "CONTROL_KEYS", "key, int, int, int, string") \
  X(29, "CAMERA_FOCUS", "bool, float, int, int, int") \

constexpr int event_count = 30;
