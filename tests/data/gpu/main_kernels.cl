// A stand-in of the main kernel source for the program-build tests: one kernel that uses every
// define the main program's options give (an undefined one does not compile), with "$name"
// marks for the hashed names. It follows the scene's type definitions.

__kernel void $rayTracingKernel($TEXDESCRIP_MEM_SPACE const int* texture_units, __global int* out)
{
	int v = $ENV_MAP_IS_FLOAT32 + $OBJECTS_STACK_SIZE + $MESH_STACK_SIZE + $TWO_LEVEL_BVH +
		$OBJECT_ROOT_NODE_INDEX + $SPLAT_RADIUS + $ENV_EMITTER + $MAP_ENV_EMITTER +
		$ISOTROPIC_ENV_EMITTER + $SUNSKY_ENV_EMITTER + $SUNSKY_MAP_SUM_ENV_EMITTER + $NUM_LIGHTS +
		$NUM_QUEUES + texture_units[0];
#ifdef $ARCH_GLASS_SUPPORT
	v += 1000;
#endif
#ifdef $OPENCL_CAMERA_MOTION_BLUR
	v += 2000;
#endif
	out[get_global_id(0)] = v;
}
