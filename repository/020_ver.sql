-- The platform version shown with every page.
create table if not exists ver.kvel_release (
    version_number text
);
