// What each node type does when run and what it yields when read.
#include "scripting/VisualScriptExecutor.h"

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "core/Log.h"
#include "scripting/ScriptRandom.h"
#include "scripting/VisualScriptRuntime.h"
#include "world/Components.h"
#include "world/Scene.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::editor {
namespace {

using Type = VisualScriptNodeType;

// Truncated toward zero; NaN and values outside the i32 range give the i32 minimum.
int32_t LoopBound(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

Transform* LiveTransform(core::World& world, EntityID entity) {
    return world.IsAlive(entity) ? world.GetComponent<Transform>(entity) : nullptr;
}

bool IsText(const VisualScriptValue& value) { return value.kind == VisualScriptValue::Kind::String; }

} // namespace

void VisualScriptExecutor::RunNode(const VisualScriptGraph& graph, const VisualScriptNode& node, core::World& world) {
    const auto type = static_cast<Type>(graph.NodeType(node.id));
    switch (type) {
    case Type::OnUpdate:
    case Type::OnCreate:
    case Type::OnDestroy:
    case Type::OnCollision:
    case Type::OnTrigger:
    case Type::OnInput: FollowOutput(node, 0); break;
    case Type::Branch:
        FollowOutput(node, VisualScriptToBool(EvaluateInput(graph, node.id, 1, world, entity)) ? 0 : 1);
        break;
    case Type::ForLoop: {
        const int32_t start = LoopBound(VisualScriptToFloat(EvaluateInput(graph, node.id, 1, world, entity)));
        const int32_t end = LoopBound(VisualScriptToFloat(EvaluateInput(graph, node.id, 2, world, entity)));
        stack.push_back({3, node.id, 0, start, end});
        break;
    }
    case Type::Sequence: stack.push_back({4, node.id, 0, 0, 0}); break;
    case Type::PrintLog: {
        const VisualScriptValue message = EvaluateInput(graph, node.id, 1, world, entity);
        if (IsText(message)) LogScripting.Info("[VisualScript] {}", message.s);
        else LogScripting.Info("[VisualScript] PrintLog: {}", VisualScriptToFloat(message));
        FollowOutput(node, 0);
        break;
    }
    case Type::SetPosition: {
        const glm::vec3 p = VisualScriptToVec3(EvaluateInput(graph, node.id, 1, world, entity));
        if (Transform* t = LiveTransform(world, entity)) t->position = p;
        FollowOutput(node, 0);
        break;
    }
    case Type::AddForce: {
        const glm::vec3 f = VisualScriptToVec3(EvaluateInput(graph, node.id, 1, world, entity)) * dt;
        const bool applied = runtime && runtime->addForce && runtime->addForce(world, entity, f);
        if (!applied)
            if (Transform* t = LiveTransform(world, entity)) t->position += f;
        FollowOutput(node, 0);
        break;
    }
    case Type::PlaySound: {
        const VisualScriptValue sound = EvaluateInput(graph, node.id, 1, world, entity);
        if (IsText(sound) && !sound.s.empty() && runtime && runtime->playSound) {
            const Transform* t = LiveTransform(world, entity);
            runtime->playSound(sound.s, t ? t->position : glm::vec3(0.0f));
        }
        FollowOutput(node, 0);
        break;
    }
    case Type::SpawnEntity: {
        const VisualScriptValue prefab = EvaluateInput(graph, node.id, 1, world, entity);
        const glm::vec3 position = VisualScriptToVec3(EvaluateInput(graph, node.id, 2, world, entity));
        EntityID made{};
        if (IsText(prefab) && !prefab.s.empty()) {
            made = core::InstantiatePrefab(world, prefab.s);
            if (made.generation == 0) LogScripting.Warn("[VisualScript] Spawn Entity: prefab {} did not load", prefab.s);
        } else {
            made = world.CreateEntity();
            world.AddComponent(made, Transform{});
        }
        if (made.generation != 0)
            if (Transform* t = world.GetComponent<Transform>(made)) t->position = position;
        spawned[node.id] = made;
        FollowOutput(node, 0);
        break;
    }
    case Type::DestroyEntity:
        if (world.IsAlive(entity)) {
            world.DestroyEntity(entity);
            LogScripting.Info("[VisualScript] Destroyed entity");
        }
        break;
    case Type::SetVariable:
        SetVariable(graph.VariableName(node.id), EvaluateInput(graph, node.id, 1, world, entity));
        FollowOutput(node, 0);
        break;
    default: break; // value nodes and the nodes that cannot run
    }
}

VisualScriptValue VisualScriptExecutor::EvaluateNode(const VisualScriptGraph& graph, const VisualScriptNode& node,
                                                     core::World& world, EntityID who) {
    const auto in = [&](size_t index) { return EvaluateInput(graph, node.id, index, world, who); };
    const auto num = [&](size_t index) { return VisualScriptToFloat(in(index)); };
    const auto flag = [&](size_t index) { return VisualScriptToBool(in(index)); };
    const auto constant = [&](VisualScriptValue fallback) {
        const VisualScriptValue* value = graph.Constant(node.id);
        return value ? *value : fallback;
    };
    switch (static_cast<Type>(graph.NodeType(node.id))) {
    case Type::OnUpdate: return VisualScriptValue::Float(eventDt);
    case Type::OnCollision:
    case Type::OnTrigger: return VisualScriptValue::Entity(otherEntity);
    case Type::GetPosition: {
        const Transform* t = LiveTransform(world, who);
        return VisualScriptValue::Vec3(t ? t->position : glm::vec3(0.0f));
    }
    case Type::SpawnEntity: {
        const auto it = spawned.find(node.id);
        return VisualScriptValue::Entity(it == spawned.end() ? kNullEntity : it->second);
    }
    case Type::GetVariable: {
        const auto it = variables.find(graph.VariableName(node.id));
        return it == variables.end() ? VisualScriptValue::Float(0.0f) : it->second;
    }
    case Type::Add: { const float a = num(0); return VisualScriptValue::Float(a + num(1)); }
    case Type::Subtract: { const float a = num(0); return VisualScriptValue::Float(a - num(1)); }
    case Type::Multiply: { const float a = num(0); return VisualScriptValue::Float(a * num(1)); }
    case Type::Divide: {
        const float a = num(0);
        const float b = num(1);
        return VisualScriptValue::Float(b != 0.0f ? a / b : 0.0f);
    }
    case Type::Lerp: {
        const float a = num(0);
        const float b = num(1);
        return VisualScriptValue::Float(a + (b - a) * num(2));
    }
    case Type::Distance: {
        const glm::vec3 a = VisualScriptToVec3(in(0));
        return VisualScriptValue::Float(glm::length(a - VisualScriptToVec3(in(1))));
    }
    case Type::Normalize: {
        const glm::vec3 v = VisualScriptToVec3(in(0));
        const float length = glm::length(v);
        return VisualScriptValue::Vec3(length > 0.000001f ? v / length : glm::vec3(0.0f));
    }
    case Type::RandomFloat: {
        const float min = num(0);
        return VisualScriptValue::Float(scripting::ScriptRandomRange(min, num(1)));
    }
    case Type::GreaterThan: { const float a = num(0); return VisualScriptValue::Bool(a > num(1)); }
    case Type::LessThan: { const float a = num(0); return VisualScriptValue::Bool(a < num(1)); }
    case Type::Equals: { const float a = num(0); return VisualScriptValue::Bool(std::fabs(a - num(1)) < 0.0001f); }
    case Type::And: { const bool a = flag(0); return VisualScriptValue::Bool(flag(1) && a); }
    case Type::Or: { const bool a = flag(0); return VisualScriptValue::Bool(flag(1) || a); }
    case Type::Not: return VisualScriptValue::Bool(!flag(0));
    case Type::Float: return constant(VisualScriptValue::Float(0.0f));
    case Type::Bool: return constant(VisualScriptValue::Bool(false));
    case Type::Vec3: return constant(VisualScriptValue::Vec3(glm::vec3(0.0f)));
    case Type::String: return constant(VisualScriptValue::String(""));
    default: return VisualScriptValue::Float(0.0f);
    }
}

} // namespace nyra::editor
