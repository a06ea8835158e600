#pragma once
// Inside the Direct3D layer: vertex shaders made once per base shader (and a key of the
// caller's), kept only while their base shader lives. An entry does not hold its base: a shader
// the game deleted is freed, its entry goes at the next sweep, and what was made from it lives
// on only in the batches that drew with it. Guarded by d3d::Lock.

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <utility>

#include "core/gpu/records/records.h"

namespace d3d {

template <class Key>
class ShaderCache {
public:
    using Shader = std::shared_ptr<gpu::VertexShader>;

    // The slot made from base and key: empty when it must be made (first use, or base is a new
    // shader at the address of one that is gone). A null base is a key like any other.
    Shader& Slot(const Shader& base, const Key& key) {
        if (entries_.size() >= sweep_at_) Sweep();
        Entry& entry = entries_[{base.get(), key}];
        if (entry.made && base && entry.base.lock() != base) entry.made.reset();
        if (!entry.made) entry.base = base;
        return entry.made;
    }

    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        std::weak_ptr<gpu::VertexShader> base;
        Shader made;
    };

    // Drops the entries of base shaders that are gone; the next sweep comes when the entries
    // have doubled, so the work per call stays constant.
    void Sweep() {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->first.first != nullptr && it->second.base.expired())
                it = entries_.erase(it);
            else
                ++it;
        }
        sweep_at_ = std::max<size_t>(kFirstSweep, entries_.size() * 2);
    }

    static constexpr size_t kFirstSweep = 64;
    std::map<std::pair<const gpu::VertexShader*, Key>, Entry> entries_;
    size_t sweep_at_ = kFirstSweep;
};

}  // namespace d3d
