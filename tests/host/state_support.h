// Save-state tests: the synthetic game on the frame engine with the program's simulation
// records bound, and the whole game state as bytes for "unchanged" comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "frame_game.h"
#include "host/files/host_state.h"
#include "host/frame/save_state.h"
#include "sim/stages/development.h"
#include "sim/city/population.h"
#include "sim/scenarios/scenario_event.h"
#include "sim/world/guest_window.h"
#include "sim/world/world.h"
#include "snes/saveload.h"
#include "support/synthetic_game.h"

namespace kvtest {

// The scripted pad: Right from frame 100 to 159, Down from 200 to 229.
inline void StatePad(FrameGame &g) {
  const uint64_t f = *g.host.frames;
  g.snes->input1 = uint16_t((f >= 100 && f < 160 ? 0x0080 : 0) | (f >= 200 && f < 230 ? 0x0020 : 0));
}

// The synthetic game with the program's world and population and a development record.
struct StateGame : FrameGame {
  KvDevelopment development{};
  KvScenarioEvent scenario{};
  KvWorldGuest guest{};
  StateGame() : FrameGame(SyntheticGameImage(), 96) {
    host.world = g_kv_host.world;
    host.population = &g_kv_host.population;
    host.development = &development;
    host.scenario_event = &scenario;
    host.world_guest = &guest;
    KvWorldReset(g_kv_host.world);
    g_kv_host.population = KvPopulation{};
  }
  void RunTo(uint64_t frame) {
    while (*host.frames < frame) {
      StatePad(*this);
      ASSERT_TRUE(Frame()) << "frame " << *host.frames;
    }
  }
};

// Everything a state holds, taken from the running game (the world by its head and two
// marker cells, not the whole 83 MB record).
inline std::vector<uint8_t> GameBytes(StateGame &g) {
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  snes_saveload(g.snes, &w.iface);
  interp816_saveload(g.cpu, &w.iface);
  std::vector<uint8_t> out(w.data, w.data + w.size);
  saveload_mem_writer_free(&w);
  uint8_t hdma[KV_HOST_HDMA_STATE_BYTES];
  kv_hdma_serialize(&g.host.hdma, hdma);
  out.insert(out.end(), hdma, hdma + sizeof hdma);
  uint8_t latches[PPU_LATCH_BYTES];
  ppu_packLatches(g.snes->ppu, latches);
  out.insert(out.end(), latches, latches + sizeof latches);
  for (uint64_t v : {*g.host.frames, *g.host.master_cycles})
    for (int i = 0; i < 8; i++) out.push_back(uint8_t(v >> (8 * i)));
  const auto *dev = reinterpret_cast<const uint8_t *>(&g.development);
  out.insert(out.end(), dev, dev + sizeof g.development);
  std::vector<uint8_t> pop(KV_POPULATION_RECORD_SIZE);
  KvPopulationEncode(&g_kv_host.population, pop.data());
  out.insert(out.end(), pop.begin(), pop.end());
  const auto *world = reinterpret_cast<const uint8_t *>(g_kv_host.world);
  out.insert(out.end(), world, world + offsetof(KvWorld, tiles));
  for (int i : {0, 5, 12287999}) {
    out.push_back(uint8_t(g_kv_host.world->tiles[i]));
    out.push_back(uint8_t(g_kv_host.world->tiles[i] >> 8));
  }
  return out;
}

inline std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace kvtest
