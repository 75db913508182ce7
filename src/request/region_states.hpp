#pragma once
// Working data of the interactive regions of one request (a grid's or a board's
// metadata and posted rows), by region id. Each region type derives its own state
// from RegionState; the first state filed for a region stands for the whole request.
// Nothing here is ever stored.

#include <map>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace lumo::request {

class RegionState {
public:
    virtual ~RegionState() = default;
};

class RegionStates {
public:
    // The state of `regionId`, or nullptr when none was filed. A state of another
    // type throws core::Error with `wrongTypeMessage`.
    template <class T>
    T* find(const std::string& regionId, const char* wrongTypeMessage) const {
        auto it = states_.find(regionId);
        if (it == states_.end()) return nullptr;
        auto* typed = dynamic_cast<T*>(it->second.get());
        if (typed == nullptr) throw core::Error(wrongTypeMessage);
        return typed;
    }
    bool contains(const std::string& regionId) const { return states_.count(regionId) != 0; }
    // Files `state` unless the region already has one; returns the one that stands.
    RegionState& fileOnce(const std::string& regionId, std::unique_ptr<RegionState> state) {
        auto [it, inserted] = states_.try_emplace(regionId, std::move(state));
        return *it->second;
    }
    void clear() { states_.clear(); }

private:
    std::map<std::string, std::unique_ptr<RegionState>> states_;
};

}  // namespace lumo::request
