/* Each row gives a, then b: 1 0 0 -1 means x <= 1. */
The unit cube 0 <= x,y,z <= 1 as six halfspaces a.x + b <= 0 around the interior point 0.25,0.5,0.75
4
6
-1  0  0  0
 1  0  0 -1
 0 -1  0  0
 0  1  0 -1
 0  0 -1  0
 0  0  1 -1
