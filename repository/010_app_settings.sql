-- Application settings, read trimmed; a blank value counts as absent.
create table if not exists app.t_settings (
    key   text primary key,
    value text
);

-- Data sources: matched by name to the `datasources` entries of config.json.
create table if not exists app.t_data_sources (
    id             integer primary key,
    source_name    text not null unique,
    init_proc      text,
    init_input     text[],
    init_output    text[],
    cleanup_proc   text,
    cleanup_input  text[],
    cleanup_output text[],
    named_binds    boolean
);
