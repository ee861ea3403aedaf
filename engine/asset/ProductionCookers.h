// Installs the production cookers in the cook pipeline's process-wide registry: CookTexture for
// ".png", ".jpg", ".tga" and ".bmp", CookMesh for ".gltf", ".glb", ".fbx" and ".obj". Called
// before a cook or a packaging run and at engine start-up; only the first call in a process does
// anything (its lines in the Asset category). Main thread.
#pragma once

namespace nyra::asset {

void RegisterProductionCookers();

// True once RegisterProductionCookers has run in this process.
bool ProductionCookersRegistered();

namespace detail {
// Test seam: forgets the registration, so the next call registers and logs again.
void ForgetProductionCookers();
}

} // namespace nyra::asset
