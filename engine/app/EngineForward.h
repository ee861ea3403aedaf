// Forward declarations of the services the engine owns or hands to game modules. The engine
// reaches them only through pointers; an area that does not exist yet is simply never created.
#pragma once

namespace nyra::core {
class World;
}
namespace nyra::rhi {
class Landscape;
struct LandscapeMesh;
class Renderer;
class AnimatedMeshRuntime;
class TextureStreamer;
class StreamedTextureBlock;
class ClothManager;
class RopeManager;
class ParticleManager;
class ParticleForceManager;
class VFXManager;
class DecalManager;
}
namespace nyra::physics {
class PhysicsWorld;
class FractureManager;
class FractureTestCommand;
}
namespace nyra::audio {
class AudioEngine;
class AudioGraph;
class MusicManager;
}
namespace nyra::ai {
class AIRuntime;
class NavGrid;
}
namespace nyra::editor {
class VisualScriptRuntime;
}
namespace nyra::scripting {
class ScriptEngine;
}
namespace nyra::screens {
class MenuScreen;
}
namespace nyra::ui {
class ScreenManager;
class WidgetLayer;
class Gui;
class GuiInputBuilder;
struct UIImageUV;
}
namespace nyra::gameplay {
class CameraDirector;
class DestructibleManager;
struct LevelSequence;
class SequencePlayer;
class SequenceRuntime;
}
namespace nyra::net {
class NetworkManager;
class ReplicationManager;
class RPCManager;
class UdpTransport;
}
namespace nyra::online {
class OnlineProvider;
}
namespace nyra::app {
class WeatherSystem;
}
