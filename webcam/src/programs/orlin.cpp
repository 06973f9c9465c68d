/*
 * Runs the Orlin viewer as node camera_viewer until roscpp shuts down, registering its services
 * again with a restarted master.
 */
#include "graph/master_watch.h"
#include "viewer/Orlin.h"
#include "process/process.h"


int main(int argc, char **argv)
{
    webcam::StartProgram(argc, argv, "camera_viewer");
    ros::NodeHandle node;
    {
        Orlin viewer;
        webcam::MasterWatch watch(viewer.serviceNames());  // registers again with a restarted master
        ros::spin();
    }
    return 0;
}
