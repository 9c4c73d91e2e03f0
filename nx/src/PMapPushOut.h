// The push-out: a body whose centre got inside the solid of a static mesh with a pmap is
// moved out of it, after every sub-step.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

namespace nx {

class ActorImpl;
class TriangleMeshImpl;

class PMapPushOut {
public:
    using Actors = std::vector<std::unique_ptr<ActorImpl>>;
    /// `actors` is the scene's list: its static meshes are what bodies are pushed out of,
    /// and its ground planes bound where they may go.
    explicit PMapPushOut(const Actors& actors) : actors_(actors) {}

    /// Takes the static meshes' places afresh (after one was added, moved or released);
    /// only while no step runs.
    void rebuild();
    /// Whether there is no static mesh to push out of.
    bool empty() const { return meshes_.empty(); }
    /// Stepping thread: moves the body out of every mesh with a pmap whose solid holds its
    /// centre.
    void apply(btRigidBody& body) const;

private:
    /// A static mesh actor's collision object with what the push-out needs of it, none of
    /// which changes while the actor exists.
    struct Mesh {
        TriangleMeshImpl* mesh;
        btTransform meshToWorld;
        btTransform worldToMesh;
        btVector3 boundsMin;
        btVector3 boundsMax;
    };

    const Actors& actors_;
    std::vector<Mesh> meshes_;
};

} // namespace nx
