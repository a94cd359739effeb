INSERT INTO `weenie` VALUES (5,'a',10,'x');
INSERT INTO `weenie_properties_float` VALUES (1,5,64,0.5);
INSERT INTO `weenie_properties_int` VALUES (1,5,2,7);
