// The GPU particle pool's records, shared by the simulation and the draw.
struct Particle {
    vec4 positionAge;
    vec4 velocityLife;
    vec4 color;
    vec4 sizeRotAlive;
};
