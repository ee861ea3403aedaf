/*
 * Turns an Assimp scene into the engine's Model: materials, skeleton, meshes and animation clips.
 * ConvertAssimpScene runs the steps, and their order matters: bones are collected by name in a
 * BoneMap, linked to parents and sorted parents first before meshes and clips store bone indices.
 * A scene with mesh bones keeps its skinning. A scene with animations but no mesh bones gets bones
 * from its nodes and moves its meshes as rigid parts. ConvertedGeometry measures the result
 * beforehand with the same node walk.
 */
#include "asset/private/ModelImport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include "asset/ModelLoader.h"
#include "core/Log.h"

namespace nyra::asset {

namespace {

using BoneMap = std::unordered_map<std::string, int32_t>;

// Assimp's matrices are row-major; the engine's are column-major.
glm::mat4 ToGlm(const aiMatrix4x4& m) {
    // Each group of four arguments is one glm column, so the translation a4, b4, c4 lands in
    // column 3, where ApplyNodeTransforms reads it.
    return glm::mat4(m.a1, m.b1, m.c1, m.d1, m.a2, m.b2, m.c2, m.d2, m.a3, m.b3, m.c3, m.d3, m.a4, m.b4, m.c4, m.d4);
}

// Long names are cut to leave a terminating zero. Lookups are not affected, because the BoneMap is
// keyed by the uncut name.
void SetBoneName(anim::SkeletonBone& bone, const aiString& name) {
    std::memset(bone.name, 0, sizeof(bone.name));
    std::memcpy(bone.name, name.C_Str(), std::min<size_t>(name.length, sizeof(bone.name) - 1));
}

// Visits the node tree depth first, a node before its children, children in order, handing each
// node the value its parent's visit returned. NOTE: iterative and guarded against a node seen
// twice, so a deep or cyclic tree from a damaged file cannot exhaust the stack or loop.
template <typename T, typename Fn>
void WalkNodes(const aiNode* root, const T& rootValue, Fn&& visit) {
    std::vector<std::pair<const aiNode*, T>> stack;
    std::unordered_set<const aiNode*> seen;
    stack.emplace_back(root, rootValue);
    while (!stack.empty()) {
        auto [node, value] = std::move(stack.back());
        stack.pop_back();
        // Null roots and null children are dropped here, so the visitors can take a reference.
        if (node == nullptr || !seen.insert(node).second) continue;
        const T childValue = visit(*node, value);
        if (!node->mChildren) continue;
        // Pushed last to first, so that the first child is on top and is visited next.
        for (unsigned int i = node->mNumChildren; i-- > 0;) stack.emplace_back(node->mChildren[i], childValue);
    }
}

// ---- Materials -------------------------------------------------------------------------------

std::string TexturePath(const aiMaterial& material, aiTextureType type) {
    aiString path;
    if (material.GetTextureCount(type) == 0 || material.GetTexture(type, 0, &path) != AI_SUCCESS) return {};
    return path.C_Str();
}

void ConvertMaterials(const aiScene& scene, const std::string& modelPath, const ModelFileReader& files, Model& model) {
    const std::string directory = ModelDirectory(modelPath);
    // A null material still keeps its slot, because meshes refer to materials by index.
    model.materials.resize(scene.mMaterials ? scene.mNumMaterials : 0);
    for (size_t i = 0; i < model.materials.size(); ++i) {
        ModelMaterial& out = model.materials[i];
        const aiMaterial* material = scene.mMaterials[i];
        if (!material) continue;
        aiString name;
        if (material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS) out.name = name.C_Str();
        aiColor4D color;
        // The base colour is asked for first and the diffuse colour serves older material models.
        // When neither is present, the ModelMaterial keeps its initial colour.
        if (material->Get(AI_MATKEY_BASE_COLOR, color) == AI_SUCCESS ||
            material->Get(AI_MATKEY_COLOR_DIFFUSE, color) == AI_SUCCESS) {
            out.baseColor[0] = color.r;
            out.baseColor[1] = color.g;
            out.baseColor[2] = color.b;
            out.baseColor[3] = color.a;
        }
        float factor = 0.0f;
        if (material->Get(AI_MATKEY_METALLIC_FACTOR, factor) == AI_SUCCESS) out.metallic = factor;
        if (material->Get(AI_MATKEY_ROUGHNESS_FACTOR, factor) == AI_SUCCESS) out.roughness = factor;

        std::string baseColor = TexturePath(*material, aiTextureType_BASE_COLOR);
        if (baseColor.empty()) baseColor = TexturePath(*material, aiTextureType_DIFFUSE);
        struct Slot { std::string source; std::string* target; };
        Slot slots[] = {{baseColor, &out.baseColorTexture},
                        {TexturePath(*material, aiTextureType_NORMALS), &out.normalTexture},
                        {TexturePath(*material, aiTextureType_METALNESS), &out.metallicTexture}};
        // The targets point into model.materials, which must not be resized while the slots are in
        // use.
        for (Slot& slot : slots) {
            std::string resolved = ResolveTexturePath(directory, slot.source);
            // NOTE: texture paths come from the model file. One that leaves the reader's root is
            // dropped here, once, rather than refused again at every later read.
            if (!resolved.empty() && !files.AdmitsTexture(resolved)) {
                LogRendering.Warn("Model '{}': texture path '{}' leaves the {}; material '{}' keeps no texture",
                                  modelPath, resolved, files.RootName(), out.name);
                resolved.clear();
            }
            *slot.target = std::move(resolved);
        }
    }
}

// ---- Skeleton --------------------------------------------------------------------------------

void AddBonesFromMeshes(const aiScene& scene, Model& model, BoneMap& bones) {
    // A bone's index is its place in order of first mention. A bone used by several meshes keeps
    // the offset matrix of the first. mMeshes is not tested for null, because ConvertAssimpScene
    // comes here after finding a bone through it.
    anim::Skeleton& skeleton = model.skeleton;
    for (unsigned int m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh* mesh = scene.mMeshes[m];
        if (!mesh || !mesh->mBones) continue;
        for (unsigned int b = 0; b < mesh->mNumBones; ++b) {
            const aiBone* bone = mesh->mBones[b];
            if (!bone) continue;
            const std::string name = bone->mName.C_Str();
            if (bones.count(name)) continue;
            // boneCount is also the next free index, so it has to be below kMaxBones before the
            // arrays are written.
            if (skeleton.boneCount >= anim::kMaxBones) {
                LogRendering.Warn("Skeleton exceeds max bones ({}), truncating", anim::kMaxBones);
                break;
            }
            const uint32_t index = skeleton.boneCount++;
            bones.emplace(name, static_cast<int32_t>(index));
            SetBoneName(skeleton.bones[index], bone->mName);
            skeleton.inverseBind[index] = ToGlm(bone->mOffsetMatrix);
        }
    }
}

void AddBonesFromNodes(const aiScene& scene, Model& model, BoneMap& bones) {
    anim::Skeleton& skeleton = model.skeleton;
    // The value handed down is unused; the walk matters for its order, which gives a node its
    // index before the nodes below it. Of several nodes with one name, the first makes the bone.
    WalkNodes(scene.mRootNode, 0, [&](const aiNode& node, int) {
        const std::string name = node.mName.C_Str();
        if (skeleton.boneCount < anim::kMaxBones && !bones.count(name)) {
            const uint32_t index = skeleton.boneCount++;
            bones.emplace(name, static_cast<int32_t>(index));
            SetBoneName(skeleton.bones[index], node.mName);
            // A placeholder. ConvertMesh replaces it for a node that shows a mesh, using that
            // node's global matrix.
            skeleton.inverseBind[index] = glm::mat4(1.0f);
        }
        return 0;
    });
}

// Assimp's skeleton mesh of a BVH file weights no vertex to a joint whose children all start at
// its own origin (Hips, Spine1, the hands), so such joints were left out: their motion and their
// offsets went missing and the skeleton fell apart into several roots. Nodes that join bones
// become bones too: every node between a bone and a bone below it, and the nearest common
// ancestor of several root bones when an animation moves it, with the nodes on the way down.
// Returns the names added, in node order.
std::vector<std::string> AddJoiningNodes(const aiScene& scene, Model& model, BoneMap& bones) {
    // Needed for the common ancestor further down, which joins the skeleton if some channel moves
    // it.
    std::unordered_set<std::string> animated;
    for (unsigned int k = 0; scene.mAnimations && k < scene.mNumAnimations; ++k) {
        const aiAnimation* animation = scene.mAnimations[k];
        for (unsigned int c = 0; animation && animation->mChannels && c < animation->mNumChannels; ++c)
            if (animation->mChannels[c]) animated.insert(animation->mChannels[c]->mNodeName.C_Str());
    }
    std::vector<const aiNode*> order;
    std::unordered_map<const aiNode*, const aiNode*> parentOf;
    // The visit returns the node's own address, which its children then receive as their parent.
    // The root gets null.
    WalkNodes(scene.mRootNode, static_cast<const aiNode*>(nullptr), [&](const aiNode& node, const aiNode* parent) {
        order.push_back(&node);
        parentOf[&node] = parent;
        return &node;
    });
    const auto isBone = [&](const aiNode* node) { return bones.count(node->mName.C_Str()) > 0; };

    std::unordered_set<const aiNode*> joining;
    std::vector<std::vector<const aiNode*>> rootChains; // per root bone, its ancestors nearest first
    for (const aiNode* node : order) {
        if (!isBone(node)) continue;
        std::vector<const aiNode*> chain;
        const aiNode* up = parentOf[node];
        // Climbs to the nearest bone above. For bone A > X > Y > bone B, the climb from B collects
        // Y and X and stops at A, so both join. Reaching the top without a bone makes this a root
        // bone, and its chain is kept for the next step.
        while (up && !isBone(up)) {
            chain.push_back(up);
            up = parentOf[up];
        }
        if (up) joining.insert(chain.begin(), chain.end());
        else rootChains.push_back(std::move(chain));
    }
    if (rootChains.size() > 1) {
        // The chain runs nearest first, so the first candidate that is also in the other chains is
        // the nearest common ancestor. If a root bone sits at the top of the tree its chain is
        // empty and nothing is common.
        for (size_t k = 0; k < rootChains[0].size(); ++k) {
            const aiNode* candidate = rootChains[0][k];
            bool common = true;
            for (size_t r = 1; r < rootChains.size() && common; ++r)
                common = std::find(rootChains[r].begin(), rootChains[r].end(), candidate) != rootChains[r].end();
            if (!common) continue;
            if (animated.count(candidate->mName.C_Str())) {
                for (const std::vector<const aiNode*>& chain : rootChains)
                    for (const aiNode* n : chain) {
                        // Takes a chain up to and including the candidate. With an animated H
                        // above root bone R and above N > root bone L, the chains start {H} and
                        // {N, H}: H and N join, and nodes above H stay out.
                        joining.insert(n);
                        if (n == candidate) break;
                    }
            }
            // Just the nearest common ancestor is considered. If no animation moves it, the
            // skeleton keeps its several roots.
            break;
        }
    }

    std::vector<std::string> added;
    anim::Skeleton& skeleton = model.skeleton;
    for (const aiNode* node : order) {
        // Asks isBone again because bones grows inside this loop: a second joining node with the
        // same name must not get another index.
        if (!joining.count(node) || isBone(node)) continue;
        if (skeleton.boneCount >= anim::kMaxBones) {
            LogRendering.Warn("Skeleton exceeds max bones ({}), truncating", anim::kMaxBones);
            break;
        }
        // The inverse bind matrix is left for BindAtRest, which needs parents and rest transforms
        // that are not known yet.
        const uint32_t index = skeleton.boneCount++;
        bones.emplace(node->mName.C_Str(), static_cast<int32_t>(index));
        SetBoneName(skeleton.bones[index], node->mName);
        added.emplace_back(node->mName.C_Str());
    }
    return added;
}

// A joined node has no offset matrix of its own: it binds where it rests. Needs the bones in
// parents-first order.
void BindAtRest(Model& model, const BoneMap& bones, const std::vector<std::string>& names) {
    anim::Skeleton& skeleton = model.skeleton;
    // Holds the rest matrix of each bone in model space, built up from its parent's.
    std::vector<glm::mat4> global(skeleton.boneCount, glm::mat4(1.0f));
    for (uint32_t i = 0; i < skeleton.boneCount; ++i) {
        const anim::SkeletonBone& bone = skeleton.bones[i];
        glm::mat4 local = glm::mat4_cast(bone.restRotation);
        // Scaling the columns equals rotation times scale, so a point is scaled first, then
        // rotated, then moved by column 3.
        for (int c = 0; c < 3; ++c) local[c] *= bone.restScale[c];
        local[3] = glm::vec4(bone.restPosition, 1.0f);
        // Reads the parent's finished matrix, hence the need for parents first. A bone whose
        // parent does not come earlier is treated as a root.
        global[i] = bone.parent >= 0 && bone.parent < static_cast<int32_t>(i) ? global[bone.parent] * local : local;
    }
    for (const std::string& name : names) {
        const auto it = bones.find(name);
        // At rest, the global matrix times this inverse is the identity, so the joint deforms
        // nothing until it moves. A joint resting at (0, 10, 0) without rotation or scale gets a
        // translation of (0, -10, 0). Bones from the meshes are not in names and keep the file's
        // offset matrix.
        if (it != bones.end()) skeleton.inverseBind[it->second] = glm::inverse(global[it->second]);
    }
}

// A bone's parent is its nearest ancestor that is a bone; its rest transform is its own node's
// matrix only.
void ApplyNodeTransforms(const aiScene& scene, Model& model, const BoneMap& bones) {
    anim::Skeleton& skeleton = model.skeleton;
    // The value handed down is the index of the nearest bone above, or -1. A node that is no bone
    // passes its own parent's value on, so bones below it link past it.
    WalkNodes(scene.mRootNode, int32_t(-1), [&](const aiNode& node, int32_t parentBone) {
        const auto it = bones.find(node.mName.C_Str());
        if (it == bones.end()) return parentBone;
        anim::SkeletonBone& bone = skeleton.bones[it->second];
        bone.parent = parentBone;
        const glm::mat4 local = ToGlm(node.mTransformation);
        bone.restPosition = glm::vec3(local[3]);
        glm::mat3 rotation(local);
        // The length of each column is the scale along that axis, and dividing by it leaves a pure
        // axis for the quaternion. The column (0, 2, 0) gives scale 2 and axis (0, 1, 0). A zero
        // column is left alone to avoid dividing by zero.
        for (int c = 0; c < 3; ++c) {
            const float length = glm::length(rotation[c]);
            bone.restScale[c] = length;
            if (length > 0.0f) rotation[c] /= length;
        }
        bone.restRotation = glm::quat_cast(rotation);
        return it->second;
    });
}

void ReorderParentsFirst(Model& model, BoneMap& bones) {
    anim::Skeleton& skeleton = model.skeleton;
    const uint32_t count = skeleton.boneCount;
    bool ordered = true;
    // A root's -1 is below any index, so roots pass wherever they stand.
    for (uint32_t i = 0; i < count && ordered; ++i) ordered = skeleton.bones[i].parent < static_cast<int32_t>(i);
    if (ordered) return;

    // Maps an old index to its new one; -1 marks a bone not yet placed.
    std::vector<int32_t> newIndex(count, -1);
    std::vector<uint32_t> order;
    order.reserve(count);
    std::vector<uint32_t> chain;
    for (uint32_t j = 0; j < count; ++j) {
        chain.clear();
        int32_t b = static_cast<int32_t>(j);
        // Climbs from bone j to a root or to a bone already placed. The step count ends the climb
        // in a cycle, which can arise when a node has the same name as one above it and both map
        // to one bone.
        for (uint32_t steps = 0; b >= 0 && b < static_cast<int32_t>(count) && newIndex[b] < 0 && steps < count; ++steps) {
            chain.push_back(static_cast<uint32_t>(b));
            b = skeleton.bones[b].parent;
        }
        // Unwinds from the top, so a parent is placed before its child. With parents {2, -1, 1},
        // bone 0 gives the chain 0, 2, 1 and the order becomes 1, 2, 0, so newIndex is {2, 0, 1}.
        for (size_t k = chain.size(); k-- > 0;) {
            if (newIndex[chain[k]] >= 0) continue; // a cycle repeats a bone in its chain
            newIndex[chain[k]] = static_cast<int32_t>(order.size());
            order.push_back(chain[k]);
        }
    }

    // NOTE: the two arrays are 44 KB together; the copies live on the heap, not the stack.
    const std::vector<anim::SkeletonBone> oldBones(skeleton.bones, skeleton.bones + count);
    const std::vector<glm::mat4> oldInverse(skeleton.inverseBind, skeleton.inverseBind + count);
    for (uint32_t n = 0; n < count; ++n) {
        // order maps new to old and newIndex old to new: the first picks the bone for slot n, the
        // second renames its parent. The inverse bind matrix must move along with its bone.
        anim::SkeletonBone bone = oldBones[order[n]];
        if (bone.parent >= 0 && bone.parent < static_cast<int32_t>(count)) bone.parent = newIndex[bone.parent];
        else bone.parent = -1;
        skeleton.bones[n] = bone;
        skeleton.inverseBind[n] = oldInverse[order[n]];
    }
    // The name map has to follow the new order, or BindAtRest, the meshes and the clips would pick
    // the wrong bones.
    for (auto& entry : bones) entry.second = newIndex[entry.second];
    LogRendering.Info("  Skeleton: reordered {} bones parents-first", count);
}

// ---- Meshes ----------------------------------------------------------------------------------

ModelMesh ConvertMesh(const aiMesh& source, const glm::mat4& global, bool rigid, int32_t nodeBone, Model& model,
                      const BoneMap& bones) {
    ModelMesh out;
    out.name = source.mName.C_Str();
    out.materialIndex = static_cast<int32_t>(source.mMaterialIndex);
    const bool hasBones = source.mNumBones > 0 && source.mBones;
    // A mesh without bones of its own still counts as skinned when the node that shows it is a
    // bone.
    out.skinned = hasBones || (rigid && nodeBone >= 0);

    // Without positions the count is 0, and the range test on faces then rejects every triangle.
    const uint32_t vertexCount = source.mVertices ? source.mNumVertices : 0;
    std::vector<rhi::Vertex>& vertices = out.mesh.vertices;
    std::vector<uint32_t>& indices = out.mesh.indices;
    vertices.reserve(vertexCount);
    indices.reserve(size_t(source.mFaces ? source.mNumFaces : 0) * 3);
    const bool tangents = source.mTangents && source.mBitangents;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        rhi::Vertex v;
        const aiVector3D& p = source.mVertices[i];
        v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
        // A mesh without normals gets straight up, so the field is defined for the steps below.
        const aiVector3D n = source.mNormals ? source.mNormals[i] : aiVector3D(0.0f, 1.0f, 0.0f);
        v.normal[0] = n.x, v.normal[1] = n.y, v.normal[2] = n.z;
        if (source.mTextureCoords[0]) {
            v.texCoord[0] = source.mTextureCoords[0][i].x;
            v.texCoord[1] = source.mTextureCoords[0][i].y;
        }
        const aiVector3D t = tangents ? source.mTangents[i] : aiVector3D(1.0f, 0.0f, 0.0f);
        v.tangent[0] = t.x, v.tangent[1] = t.y, v.tangent[2] = t.z;
        if (source.mColors[0]) {
            const aiColor4D& c = source.mColors[0][i];
            v.color[0] = c.r, v.color[1] = c.g, v.color[2] = c.b, v.color[3] = c.a;
        }
        vertices.push_back(v);
    }
    // NOTE: a face that is not a triangle, or that names a vertex past the end (a damaged file),
    // would break the triangle list or read outside the vertex buffer on the GPU: it is left out.
    for (unsigned int f = 0; source.mFaces && f < source.mNumFaces; ++f) {
        const aiFace& face = source.mFaces[f];
        if (face.mNumIndices != 3 || !face.mIndices) continue;
        if (face.mIndices[0] >= vertexCount || face.mIndices[1] >= vertexCount || face.mIndices[2] >= vertexCount)
            continue;
        indices.insert(indices.end(), face.mIndices, face.mIndices + 3);
    }

    // Skinned vertices stay in the mesh's own space and global is not applied, because the bones'
    // offset matrices start from that space. Baking them as well would apply the node's transform
    // on top of the skinning.
    if (hasBones) {
        for (unsigned int b = 0; b < source.mNumBones; ++b) {
            const aiBone* bone = source.mBones[b];
            if (!bone || !bone->mWeights) continue;
            const auto it = bones.find(bone->mName.C_Str());
            if (it == bones.end()) continue;
            for (unsigned int w = 0; w < bone->mNumWeights; ++w) {
                const aiVertexWeight& weight = bone->mWeights[w];
                if (weight.mVertexId >= vertexCount) continue;
                rhi::Vertex& v = vertices[weight.mVertexId];
                // A weight of 0 marks a free slot, and the first free one is taken. Once four are
                // filled, further influences on that vertex are dropped; ModelImportFlags asks the
                // importer to limit them beforehand.
                for (int slot = 0; slot < 4; ++slot) {
                    if (v.boneWeights[slot] != 0.0f) continue;
                    v.boneWeights[slot] = weight.mWeight;
                    v.boneIndices[slot] = static_cast<uint32_t>(it->second);
                    break;
                }
            }
        }
        return out;
    }

    // Unskinned meshes are baked into model space.
    const glm::mat3 linear(global);
    // The inverse transpose keeps normals at right angles to a surface under uneven scaling. A
    // scale of (2, 1, 1) gives (0.5, 1, 1) here, and the result is brought back to unit length.
    const glm::mat3 normalMatrix = glm::inverseTranspose(linear);
    auto transformDirection = [&](float (&d)[3]) {
        glm::vec3 r = normalMatrix * glm::vec3(d[0], d[1], d[2]);
        const float length = glm::length(r);
        if (length > 0.0f) r /= length;
        d[0] = r.x, d[1] = r.y, d[2] = r.z;
    };
    for (rhi::Vertex& v : vertices) {
        const glm::vec4 p = global * glm::vec4(v.position[0], v.position[1], v.position[2], 1.0f);
        v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
        transformDirection(v.normal);
        transformDirection(v.tangent);
    }
    // A mirroring node turns the triangles inside out; swapping two corners turns them back.
    if (glm::determinant(linear) < 0.0f) {
        // A scale of (-1, 1, 1) has determinant -1, and the triangle 0, 1, 2 becomes 0, 2, 1.
        for (size_t i = 0; i + 2 < indices.size(); i += 3) std::swap(indices[i + 1], indices[i + 2]);
    }
    if (rigid && nodeBone >= 0) {
        // The whole part hangs on one bone with full weight, so it moves without bending.
        for (rhi::Vertex& v : vertices) {
            v.boneIndices[0] = static_cast<uint32_t>(nodeBone);
            v.boneWeights[0] = 1.0f;
        }
        // Undoes the bake above: the inverse takes the model-space vertices back to the node's
        // space, and the bone's current matrix then places them. This also needs nodeBone to be an
        // index from after the reordering.
        model.skeleton.inverseBind[nodeBone] = glm::inverse(global);
    }
    return out;
}

void ConvertMeshes(const aiScene& scene, Model& model, const BoneMap& bones, bool rigid) {
    // The visit returns the node's global matrix, which becomes parentGlobal for its children. A
    // mesh shown by two nodes is converted twice, since the baked positions differ with the node.
    WalkNodes(scene.mRootNode, glm::mat4(1.0f), [&](const aiNode& node, const glm::mat4& parentGlobal) {
        const glm::mat4 global = parentGlobal * ToGlm(node.mTransformation);
        // Stays -1 outside rigid mode, or when the node got no bone because the skeleton was full.
        // ConvertMesh then bakes the mesh without attaching it.
        int32_t nodeBone = -1;
        if (rigid) {
            const auto it = bones.find(node.mName.C_Str());
            if (it != bones.end()) nodeBone = it->second;
        }
        for (unsigned int i = 0; node.mMeshes && i < node.mNumMeshes; ++i) {
            const unsigned int index = node.mMeshes[i];
            if (index >= scene.mNumMeshes || !scene.mMeshes || !scene.mMeshes[index]) continue;
            model.meshes.push_back(ConvertMesh(*scene.mMeshes[index], global, rigid, nodeBone, model, bones));
        }
        return global;
    });
}

// ---- Animations ------------------------------------------------------------------------------

void ConvertAnimations(const aiScene& scene, Model& model, const BoneMap& bones) {
    for (unsigned int k = 0; scene.mAnimations && k < scene.mNumAnimations; ++k) {
        const aiAnimation* animation = scene.mAnimations[k];
        if (!animation) continue;
        anim::AnimClip clip;
        // An unnamed clip is called after its place in the scene, such as "Animation_2" for index
        // 2.
        clip.name = animation->mName.length > 0 ? std::string(animation->mName.C_Str()) : "Animation_" + std::to_string(k);
        // Some files give no tick rate, and dividing by 0 would follow. At the fallback of 24, a
        // duration of 48 ticks becomes 2 seconds.
        const double tps = animation->mTicksPerSecond > 0.0 ? animation->mTicksPerSecond : 24.0;
        clip.duration = static_cast<float>(animation->mDuration / tps);
        const float rate = static_cast<float>(tps);
        for (unsigned int c = 0; animation->mChannels && c < animation->mNumChannels; ++c) {
            const aiNodeAnim* channel = animation->mChannels[c];
            if (!channel) continue;
            const auto it = bones.find(channel->mNodeName.C_Str());
            // A channel may move a node that is no bone, such as a camera; there is nothing to
            // attach its track to.
            if (it == bones.end()) continue;
            // The rest pose fills in where a list has no key at an index, so a channel with
            // rotations alone keeps the bone's rest position and scale.
            const anim::SkeletonBone& rest = model.skeleton.bones[it->second];
            const unsigned int positions = channel->mPositionKeys ? channel->mNumPositionKeys : 0;
            const unsigned int rotations = channel->mRotationKeys ? channel->mNumRotationKeys : 0;
            const unsigned int scalings = channel->mScalingKeys ? channel->mNumScalingKeys : 0;
            anim::BoneTrack track;
            track.bone = static_cast<uint32_t>(it->second);
            track.keys.resize(std::max({positions, rotations, scalings}));
            for (unsigned int l = 0; l < track.keys.size(); ++l) {
                anim::TransformKey& key = track.keys[l];
                // Takes the time from the first list that reaches index l. The last branch is in
                // range because there are as many keys as the longest list has: if l is past the
                // positions and rotations, it must be within the scalings.
                const double time = l < positions   ? channel->mPositionKeys[l].mTime
                                    : l < rotations ? channel->mRotationKeys[l].mTime
                                                    : channel->mScalingKeys[l].mTime;
                key.time = static_cast<float>(time) / rate;
                if (l < positions) {
                    const aiVector3D& p = channel->mPositionKeys[l].mValue;
                    key.position = glm::vec3(p.x, p.y, p.z);
                } else {
                    key.position = rest.restPosition;
                }
                if (l < rotations) {
                    const aiQuaternion& q = channel->mRotationKeys[l].mValue;
                    // This glm constructor takes w first.
                    key.rotation = glm::quat(q.w, q.x, q.y, q.z);
                } else {
                    key.rotation = rest.restRotation;
                }
                if (l < scalings) {
                    const aiVector3D& s = channel->mScalingKeys[l].mValue;
                    key.scale = glm::vec3(s.x, s.y, s.z);
                } else {
                    key.scale = rest.restScale;
                }
            }
            clip.tracks.push_back(std::move(track));
        }
        LogRendering.Info("  Animation '{}': {:.2f}s, {} channels", clip.name, clip.duration, clip.tracks.size());
        model.clips.push_back(std::move(clip));
    }
}

} // namespace

ModelGeometry ConvertedGeometry(const aiScene& scene) {
    ModelGeometry total;
    // Skips the same missing meshes as ConvertMeshes, so a mesh is counted once for each time it
    // will be converted. Three indices per face is an upper bound, because ConvertMesh leaves out
    // faces that are not triangles: 100 faces count as 300. Mesh bones are not counted here.
    WalkNodes(scene.mRootNode, 0, [&](const aiNode& node, int) {
        for (unsigned int i = 0; node.mMeshes && i < node.mNumMeshes; ++i) {
            const unsigned int index = node.mMeshes[i];
            if (index >= scene.mNumMeshes || !scene.mMeshes || !scene.mMeshes[index]) continue;
            const aiMesh& mesh = *scene.mMeshes[index];
            total.Add({mesh.mVertices ? mesh.mNumVertices : 0, mesh.mFaces ? uint64_t{mesh.mNumFaces} * 3 : 0});
        }
        return 0;
    });
    return total;
}

// The conversion leans on two of these flags. Triangulate splits polygons, which ConvertMesh would
// otherwise drop, and LimitBoneWeights suits the four weight slots of a vertex.
unsigned int ModelImportFlags() {
    return aiProcess_CalcTangentSpace | aiProcess_JoinIdenticalVertices | aiProcess_Triangulate | aiProcess_GenNormals |
           aiProcess_LimitBoneWeights | aiProcess_OptimizeMeshes | aiProcess_FlipUVs | aiProcess_FlipWindingOrder;
}

Model ConvertAssimpScene(const aiScene& scene, const std::string& path, const ModelFileReader& files) {
    Model model;
    model.name = path;
    ConvertMaterials(scene, path, files, model);

    BoneMap bones;
    std::vector<std::string> joined; // nodes that joined the mesh bones into one skeleton
    bool anyBones = false;
    // A bone count without a bone array does not qualify, so such a scene can still take the rigid
    // path.
    for (unsigned int m = 0; scene.mMeshes && m < scene.mNumMeshes; ++m)
        anyBones = anyBones || (scene.mMeshes[m] && scene.mMeshes[m]->mNumBones > 0 && scene.mMeshes[m]->mBones);
    bool rigid = false;
    if (anyBones) {
        AddBonesFromMeshes(scene, model, bones);
        // Has to run between its neighbours: it searches from the mesh bones, and the parent links
        // set next must already see the nodes it adds.
        joined = AddJoiningNodes(scene, model, bones);
        ApplyNodeTransforms(scene, model, bones);
        LogRendering.Info("  Skeleton: {} bones", model.skeleton.boneCount);
        model.skinned = true;
    } else if (scene.mNumAnimations > 0 && scene.mAnimations) {
        AddBonesFromNodes(scene, model, bones);
        ApplyNodeTransforms(scene, model, bones);
        LogRendering.Info("  Node skeleton (rigid parts): {} bones", model.skeleton.boneCount);
        model.skinned = true;
        rigid = true;
    }
    // Indices change here, so anything that stores one has to come later. Until this point the
    // BoneMap and the skeleton agree on the old order.
    if (model.skinned) ReorderParentsFirst(model, bones);
    // Waits for the reordering, because it builds each global matrix from that of an earlier
    // parent.
    if (!joined.empty()) BindAtRest(model, bones, joined);

    ConvertMeshes(scene, model, bones, rigid);
    // Tracks refer to bones, so a scene whose skeleton is empty gets no clips.
    if (scene.mNumAnimations > 0 && !bones.empty()) ConvertAnimations(scene, model, bones);
    return model;
}

} // namespace nyra::asset
